#include "web/viewer_session.hpp"

#include "web/server_thread_check.hpp"
#include "web/timeouts.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/stream_base.hpp>

#include <algorithm>
#include <chrono>
#include <utility>

namespace relay::web {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;

namespace {
constexpr std::size_t max_incoming_message = 4096;
// The page sends a small time request every few seconds: a client that sends more than this in an incoming
// window is flooding, and is closed before its reading takes the server's time from the others.
constexpr std::size_t max_incoming_per_second = 64 * 1024;
}  // namespace

ViewerSession::ViewerSession(beast::tcp_stream&& stream, ServerContext& context)
    : ws_(std::move(stream)), context_(context), seats_(context.performers.size()) {
    context_.viewers.push_back(this);
    context_.attached.store(context_.viewers.size(), std::memory_order_relaxed);
    // Frames stored while no browser was attached woke nobody: each performer's newest is read here, and
    // sent first.
    for (std::size_t p = 0; p < seats_.size(); ++p) {
        LatestFrameSlot::Copy& latest = context_.performers[p].latest;
        context_.slots[p].load(latest);
        seats_[p].sent_number = latest.number > 0 ? latest.number - 1 : 0;
    }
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
    expect_server_thread(context_.io);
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
    if (now - window_start_ >= incoming_window) {
        window_start_ = now;
        window_bytes_ = 0;
    }
    window_bytes_ += bytes;
    if (!ec && window_bytes_ > max_incoming_per_second) ec = websocket::error::message_too_big;
    if (ec) {
        // Closed, timed out or too large a message: the browser is gone.
        abort();
        return;
    }
    if (ws_.got_text()) {
        const auto data = in_.cdata();
        if (const auto page_ms = time_request_page_ms({static_cast<const char*>(data.data()), data.size()})) {
            time_request_ = *page_ms;
            pump();
        }
    }
    in_.consume(in_.size());
    read_next();
}

// Once per frame: reached only from the server's wakeup, which checks its thread.
void ViewerSession::frame_ready() {
    if (accepted_ && !ended_) pump();
}

void ViewerSession::state_ready(std::size_t performer) {
    expect_server_thread(context_.io);
    seats_[performer].state_pending = true;
    if (accepted_ && !ended_) pump();
}

void ViewerSession::check_write(std::chrono::steady_clock::time_point now) noexcept {
    expect_server_thread(context_.io);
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

bool ViewerSession::next_text() {
    if (hello_pending_) {
        hello_pending_ = false;
        text_out_ = context_.hello_text;
        return true;
    }
    if (time_request_) {
        // Stamped as it goes out: the answer's time lies within the page's round trip whatever waited before.
        text_out_ = time_answer(*std::exchange(time_request_, std::nullopt), std::chrono::system_clock::now());
        return true;
    }
    if (skeletons_sent_ < context_.performers.size()) {
        text_out_ = context_.performers[skeletons_sent_++].skeleton_text;
        return true;
    }
    for (std::size_t p = 0; p < seats_.size(); ++p) {
        Seat& seat = seats_[p];
        if (!seat.state_pending) continue;
        seat.state_pending = false;
        const PerformerView& performer = context_.performers[p];
        text_out_ = state_message(performer.uid, performer.state, seat.skipped, std::chrono::system_clock::now());
        return true;
    }
    return false;
}

void ViewerSession::pump() {
    if (writing_ || ended_) return;
    if (next_text()) {
        writing_ = true;
        write_started_ = std::chrono::steady_clock::now();
        ws_.text(true);
        ws_.async_write(net::buffer(text_out_),
                        beast::bind_front_handler(&ViewerSession::on_written, shared_from_this()));
        return;
    }
    // Turns: the performer after the one sent last goes first, so that a performer whose frames come
    // faster than this browser reads never keeps another's from it.
    const std::size_t count = seats_.size();
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t p = (next_turn_ + k) % count;
        const PerformerView& performer = context_.performers[p];
        const LatestFrameSlot::Copy& latest = performer.latest;
        Seat& seat = seats_[p];
        if (latest.number <= seat.sent_number) continue;
        if (latest.number > seat.sent_number + 1) seat.skipped += latest.number - seat.sent_number - 1;
        seat.sent_number = latest.number;
        next_turn_ = (p + 1) % count;
        write_frame_message(performer.uid, latest.msg, frame_out_);
        writing_ = true;
        write_started_ = std::chrono::steady_clock::now();
        ws_.binary(true);
        if (context_.frame_sent != nullptr) {
            context_.frame_sent(context_.frame_sent_user, std::chrono::steady_clock::now() - latest.stored_at);
        }
        ws_.async_write(net::buffer(frame_out_),
                        beast::bind_front_handler(&ViewerSession::on_written, shared_from_this()));
        return;
    }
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
