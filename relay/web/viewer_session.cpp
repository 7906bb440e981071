/*
 * Runs one browser's WebSocket as two chains of handlers on the server's thread: one reads and
 * drops, the other writes. The constructor enters the session in the context's list of viewers,
 * run starts the handshake, and on_accept starts both chains. New frames, new states and finished
 * writes all lead to pump, which alone starts writes. Each handler holds a shared_ptr to the
 * session, so it lives until the last of them is gone; end takes it off the list before that.
 */
#include "viewer_session.hpp"

#include "server_thread_check.hpp"
#include "viewer_messages.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/stream_base.hpp>

#include <algorithm>
#include <chrono>

namespace relay::web {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;

namespace {
constexpr std::size_t max_incoming_message = 4096;
// The page sends nothing: a client that sends more than this in a second is flooding, and is closed
// before its reading takes the server's time from the others.
constexpr std::size_t max_incoming_per_second = 64 * 1024;
constexpr auto handshake_timeout = std::chrono::seconds(10);
// A ping after half of it; no answer by its end closes the connection.
constexpr auto idle_timeout = std::chrono::seconds(10);
}  // namespace

ViewerSession::ViewerSession(beast::tcp_stream&& stream, ServerContext& context)
    : ws_(std::move(stream)), context_(context) {
    context_.viewers.push_back(this);
    context_.attached.store(context_.viewers.size(), std::memory_order_relaxed);
    // Frames stored while no browser was attached woke nobody: the newest is read here, and sent first.
    context_.slot.load(context_.latest);
    // With a newest number of 7 this becomes 6, so the first pump sends frame 7 and counts none as
    // skipped; with 0 it stays 0 and pump has no frame to send.
    sent_number_ = context_.latest.number > 0 ? context_.latest.number - 1 : 0;
}

ViewerSession::~ViewerSession() { end(); }

// Reached from failed handlers, abort and the destructor, so a second call does nothing. The list
// holds plain pointers: one left behind would be called after the session is gone.
void ViewerSession::end() noexcept {
    if (ended_) return;
    ended_ = true;
    auto& viewers = context_.viewers;
    viewers.erase(std::remove(viewers.begin(), viewers.end(), this), viewers.end());
    context_.attached.store(viewers.size(), std::memory_order_relaxed);
}

void ViewerSession::run(beast::http::request<beast::http::empty_body> request) {
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = handshake_timeout;
    timeout.idle_timeout = idle_timeout;
    timeout.keep_alive_pings = true;
    ws_.set_option(timeout);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(beast::http::field::server, "pose_relay"); }));
    ws_.read_message_max(max_incoming_message);
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(net::socket_base::send_buffer_size(send_buffer_bytes), ignored);
    ws_.auto_fragment(false);
    ws_.async_accept(request, beast::bind_front_handler(&ViewerSession::on_accept, shared_from_this()));
}

void ViewerSession::on_accept(beast::error_code ec) {
    expect_server_thread(context_.io);
    if (ec) {
        end();
        return;
    }
    // The session is in the viewers' list before the handshake ends, and Beast allows no write
    // until then; frame_ready and state_ready wait for this flag, and the pump below sends what
    // they left.
    accepted_ = true;
    read_next();
    pump();
}

void ViewerSession::read_next() {
    ws_.async_read(in_, beast::bind_front_handler(&ViewerSession::on_read, shared_from_this()));
}

void ViewerSession::on_read(beast::error_code ec, std::size_t bytes) {
    expect_server_thread(context_.io);
    const auto now = std::chrono::steady_clock::now();
    if (now - window_start_ >= std::chrono::seconds(1)) {
        window_start_ = now;
        window_bytes_ = 0;
    }
    window_bytes_ += bytes;
    // Sixteen messages of 4096 bytes make exactly 65536 and pass; one byte more in the same window
    // ends the session.
    if (!ec && window_bytes_ > max_incoming_per_second) ec = websocket::error::message_too_big;
    if (ec) {
        // Closed, timed out or too large a message: the browser is gone.
        abort();
        return;
    }
    // async_read appends to the buffer, so without this it would grow with every message.
    in_.consume(in_.size());
    read_next();
}

void ViewerSession::frame_ready() {
    if (accepted_ && !ended_) pump();
}

void ViewerSession::state_ready() {
    // Kept even when nothing can be written now; several calls during one write make a single
    // state text.
    state_pending_ = true;
    if (accepted_ && !ended_) pump();
}

void ViewerSession::check_write(std::chrono::steady_clock::time_point now) noexcept {
    if (writing_ && !ended_ && now - write_started_ >= write_timeout) abort();
}

void ViewerSession::abort() noexcept {
    end();
    beast::error_code ignored;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    // Cancelled first: Wine keeps a socket open while a write to it is under way, closed or not.
    socket.cancel(ignored);
    socket.close(ignored);
}

void ViewerSession::pump() {
    // Beast allows one write at a time, and text_out_ and frame_out_ must not change until
    // on_written: this guard keeps both rules.
    if (writing_ || ended_) return;
    if (skeleton_pending_ || state_pending_) {
        // The state text is made only when it is about to leave, so its clock and skipped count
        // are current.
        text_out_ = skeleton_pending_ ? context_.skeleton_text
                                      : state_message(context_.state, skipped_, std::chrono::system_clock::now());
        (skeleton_pending_ ? skeleton_pending_ : state_pending_) = false;
        writing_ = true;
        write_started_ = std::chrono::steady_clock::now();
        ws_.text(true);
        ws_.async_write(net::buffer(text_out_),
                        beast::bind_front_handler(&ViewerSession::on_written, shared_from_this()));
        return;
    }
    const LatestFrameSlot::Copy& latest = context_.latest;
    if (latest.number <= sent_number_) return;
    // After frame 4, a newest number of 9 adds 4 to the count, for frames 5 to 8.
    if (latest.number > sent_number_ + 1) skipped_ += latest.number - sent_number_ - 1;
    sent_number_ = latest.number;
    // A copy, since the context's frame may be overwritten while this write is still under way.
    frame_out_ = latest.msg;
    writing_ = true;
    write_started_ = std::chrono::steady_clock::now();
    ws_.binary(true);
    if (context_.frame_sent != nullptr) {
        context_.frame_sent(context_.frame_sent_user, std::chrono::steady_clock::now() - latest.stored_at);
    }
    ws_.async_write(net::buffer(&frame_out_, sizeof frame_out_),
                    beast::bind_front_handler(&ViewerSession::on_written, shared_from_this()));
}

void ViewerSession::on_written(beast::error_code ec, std::size_t) {
    expect_server_thread(context_.io);
    writing_ = false;
    if (ec) {
        end();
        return;
    }
    // Sends what came in during the write; with nothing new the chain rests until frame_ready or
    // state_ready.
    pump();
}

}  // namespace relay::web
