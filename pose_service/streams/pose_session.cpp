#include "streams/pose_session.hpp"

#include "streams/stream_plan.hpp"

#include "wire/foot_registration.hpp"
#include "wire/protocol.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/error.hpp>

#include <algorithm>
#include <string>

namespace pose_service {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;

PoseSession::PoseSession(beast::tcp_stream&& stream, ConnectionTrace trace,
                         const StreamsContext& context)
    : ws_(std::move(stream)),
      trace_(std::move(trace)),
      context_(context),
      drop_timer_(ws_.get_executor()) {}

PoseSession::~PoseSession() {
    leave_clock();
    context_.sessions.remove(this);
}

void PoseSession::run(UpgradeRequest request) {
    context_.sessions.add(shared_from_this());
    request_ = std::move(request);
    // The front thread let only pose requests through.
    if (const auto pose_request = wire::parse_request_target(request_.target())) uid_ = pose_request->uid;
    performer_ = performer_for(uid_);
    take_ = context_.performance.take_for(uid_);
    beast::get_lowest_layer(ws_).expires_never();  // the WebSocket keeps its own timeouts
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
        response.set(beast::http::field::server, "pose_service");
    }));
    ws_.read_message_max(wire::max_message_size);
    ws_.async_accept(request_,
                     beast::bind_front_handler(&PoseSession::on_accept, shared_from_this()));
}

void PoseSession::shut_down() {
    shutdown_requested_ = true;
    switch (phase_) {
        case Phase::handshaking:
        case Phase::silent: abort(); break;
        case Phase::streaming:
            // Mid-write, the close frame follows the write (continue_streaming).
            if (!writing_) start_close(websocket::close_code::going_away, "service shutting down");
            break;
        case Phase::closing:
        case Phase::ended: break;
    }
}

void PoseSession::abort() { end("service shutting down"); }

void PoseSession::on_accept(beast::error_code ec) {
    expect_thread(context_.threads.streams());
    if (phase_ != Phase::handshaking) return;
    if (ec) {
        end("handshake failed: " + ec.message());
        return;
    }
    phase_ = Phase::streaming;
    if (context_.options.flood) {
        ws_.next_layer().flush_at(FloodFrames::write_bytes);
    } else {
        auto& socket = beast::get_lowest_layer(ws_).socket();
        beast::error_code ignored;
        socket.set_option(net::socket_base::send_buffer_size(PacedFrames::send_buffer_bytes(context_.options.rate_hz)), ignored);
        // Paced frames are written only when the socket takes them at once.
        socket.non_blocking(true, ec);
        if (ec) {
            end("could not stream: " + ec.message());
            return;
        }
    }
    start_drop_timer();
    read_next();
    continue_streaming();
}

void PoseSession::start_drop_timer() {
    const auto drop = context_.options.drop_after.find(uid_);
    if (drop == context_.options.drop_after.end()) return;
    drop_timer_.expires_after(drop->second);
    drop_timer_.async_wait(beast::bind_front_handler(&PoseSession::on_drop_due, shared_from_this()));
}

void PoseSession::on_drop_due(beast::error_code ec) {
    expect_thread(context_.threads.streams());
    if (ec) return;  // cancelled: the connection ended first
    if (phase_ == Phase::streaming || phase_ == Phase::silent) end("dropped after --drop");
}

void PoseSession::read_next() {
    ws_.async_read(read_buffer_,
                   beast::bind_front_handler(&PoseSession::on_read, shared_from_this()));
}

void PoseSession::on_read(beast::error_code ec, std::size_t) {
    expect_thread(context_.threads.streams());
    if (phase_ == Phase::silent) return;  // the WebSocket has lost its socket to silence
    if (ec) {
        if (phase_ == Phase::closing) return;  // our own close handshake finishes the connection
        if (ec == websocket::error::closed) {
            end("client closed, code " + std::to_string(ws_.reason().code));
        } else {
            end("client left: " + ec.message());
        }
        return;
    }
    if (ws_.got_text()) {
        const auto data = read_buffer_.cdata();
        on_text_message({static_cast<const char*>(data.data()), data.size()});
    }
    // Binary messages from a client carry no meaning here and are dropped.
    read_buffer_.consume(read_buffer_.size());
    if (phase_ == Phase::streaming || phase_ == Phase::closing) read_next();
}

void PoseSession::on_text_message(std::string_view text) {
    if (wire::decode_foot_registration(text)) {
        trace_.registered_foot_vertices();
    } else {
        trace_.ignored_text_message();
    }
}

void PoseSession::continue_streaming() {
    if (phase_ != Phase::streaming) return;
    if (shutdown_requested_) {
        start_close(websocket::close_code::going_away, "service shutting down");
        return;
    }
    switch (next_step(context_.options, trace_.frames_sent())) {
        case NextStep::close_after_frames:
            start_close(websocket::close_code::normal, "closed after --frames");
            return;
        case NextStep::drop_after_frames: after_gathered_frames([this] { end("dropped after --frames"); }); return;
        case NextStep::go_silent: after_gathered_frames([this] { go_silent(); }); return;
        case NextStep::send_frames: break;
    }
    if (context_.options.flood) {
        send_flood();
    } else {
        join_clock();
    }
}

std::uint64_t PoseSession::frames_before_next_event() const {
    return pose_service::frames_before_next_event(context_.options, trace_.frames_sent());
}

void PoseSession::join_clock() {
    FrameClock& clock = context_.clock;
    if (clock.serves(*this)) return;
    paced_.start_once(clock, uid_, performer_, take_);
    // Back after an injection, a frame that fell due meanwhile goes at once.
    clock.add(*this);
}

void PoseSession::leave_clock() noexcept { context_.clock.remove(*this); }

void PoseSession::write_due(FrameClock& clock) {
    expect_thread(context_.threads.streams());
    if (phase_ != Phase::streaming) return leave_clock();
    const PacedFrames::Due due = paced_.collect(clock, frames_before_next_event(), trace_.frames_sent());
    if (due.frames == 0) {
        trace_.count_skipped(due.skipped);
        return;
    }
    // One write for all the connection's due frames; a full socket skips them all.
    const beast::error_code ec =
        writing_ ? beast::error_code{net::error::would_block} : ws_.next_layer().try_write(due.buffers);
    if (ec == net::error::would_block) {
        trace_.count_skipped(due.skipped + due.frames);
        return;
    }
    trace_.count_skipped(due.skipped);
    if (ec) {
        on_write_failed(ec);
        return;
    }
    after_frames_sent(due.frames);
}

// Frames framed here and written below the WebSocket, up to the next event
// (the end, silence, an injection). Safe because every byte, the WebSocket's
// own included, passes the one gathering layer whole; once the WebSocket has
// sent or answered a close frame it is no longer open and no frame follows.
void PoseSession::send_flood() {
    if (!ws_.is_open()) return;  // the read that saw the close ends the connection
    const std::uint64_t count = std::min(FloodFrames::batch_frames, frames_before_next_event());
    const net::const_buffer frames = flood_.make(context_.performance, performer_, take_, trace_.frames_sent(), count);
    writing_ = true;
    ws_.next_layer().async_write_some(
        frames, beast::bind_front_handler(&PoseSession::on_frames_sent, shared_from_this(), count));
}

void PoseSession::on_frames_sent(std::uint64_t frames, beast::error_code ec, std::size_t) {
    expect_thread(context_.threads.streams());
    writing_ = false;
    if (ec) {
        on_write_failed(ec);
        return;
    }
    after_frames_sent(frames);
}

void PoseSession::after_frames_sent(std::uint64_t frames) {
    trace_.count_frames(frames);
    if (injection_due(context_.options, trace_.frames_sent())) {
        next_injected_ = 0;
        send_injected();
        return;
    }
    continue_streaming();
}

void PoseSession::send_injected() {
    leave_clock();  // frames wait for the injected messages
    const InjectedKind kind = context_.options.inject[next_injected_];
    ws_.binary(InjectedMessages::is_binary(kind));
    writing_ = true;
    ws_.async_write(context_.injected.payload(kind),
                    beast::bind_front_handler(&PoseSession::on_injected_sent, shared_from_this()));
}

void PoseSession::on_injected_sent(beast::error_code ec, std::size_t) {
    expect_thread(context_.threads.streams());
    writing_ = false;
    if (ec) {
        on_write_failed(ec);
        return;
    }
    ++next_injected_;
    if (phase_ == Phase::streaming && !shutdown_requested_ &&
        next_injected_ < context_.options.inject.size()) {
        send_injected();
        return;
    }
    continue_streaming();
}

template <class Then>
void PoseSession::after_gathered_frames(Then then) {
    leave_clock();
    if (ws_.next_layer().idle()) return then();
    writing_ = true;  // a shutdown now waits for this, as for a write
    ws_.next_layer().async_flush([self = shared_from_this(), then](beast::error_code ec) {
        expect_thread(self->context_.threads.streams());
        self->writing_ = false;
        if (ec) return self->on_write_failed(ec);
        if (self->phase_ != Phase::streaming) return;
        if (self->shutdown_requested_) {
            self->start_close(websocket::close_code::going_away, "service shutting down");
            return;
        }
        then();
    });
}

void PoseSession::on_write_failed(beast::error_code ec) {
    // After end() or a failed read the write fails too; the first reason stands.
    if (phase_ == Phase::streaming) end("send failed: " + ec.message());
}

void PoseSession::start_close(websocket::close_code code, std::string_view reason) {
    trace_.set_end_reason(reason);
    phase_ = Phase::closing;
    leave_clock();
    drop_timer_.cancel();
    ws_.next_layer().flush_at(0);  // gathered frames, then the close frame, go now
    ws_.async_close(code, beast::bind_front_handler(&PoseSession::on_closed, shared_from_this()));
}

void PoseSession::on_closed(beast::error_code) {
    expect_thread(context_.threads.streams());
    // The close handshake ended, well or not (bounded by the WebSocket's
    // handshake timeout); either way the connection is over.
    phase_ = Phase::ended;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
}

void PoseSession::go_silent() {
    phase_ = Phase::silent;
    leave_clock();
    // Cancelling the WebSocket's read is not enough: a read that has already
    // taken a ping would answer it and read on. Taking the socket away from
    // the WebSocket ends all its operations for good, while the connection
    // itself stays open under silent_socket_.
    auto& socket = beast::get_lowest_layer(ws_).socket();
    beast::error_code ec;
    const auto protocol = socket.local_endpoint(ec).protocol();
    if (!ec) {
        const auto native = socket.release(ec);
        if (!ec) silent_socket_.emplace(ws_.get_executor()).assign(protocol, native, ec);
    }
    if (ec == net::error::operation_not_supported) {
        // Windows cannot take a socket away from its completion port: cancel
        // the WebSocket's operations and read on the same socket instead. Only
        // a ping taken in the instant before could still be answered.
        socket.cancel(ec);
    }
    if (ec) {
        end("could not go silent: " + ec.message());
        return;
    }
    discard_incoming();
}

void PoseSession::discard_incoming() {
    auto& socket = silent_socket_ ? *silent_socket_ : beast::get_lowest_layer(ws_).socket();
    socket.async_read_some(net::buffer(discarded_),
                           beast::bind_front_handler(&PoseSession::on_discarded, shared_from_this()));
}

void PoseSession::on_discarded(beast::error_code ec, std::size_t) {
    expect_thread(context_.threads.streams());
    if (phase_ != Phase::silent) return;
    if (ec) {
        end("client left a silent connection: " + ec.message());
        return;
    }
    discard_incoming();
}

void PoseSession::end(std::string_view reason) {
    trace_.set_end_reason(reason);
    phase_ = Phase::ended;
    leave_clock();
    drop_timer_.cancel();
    auto& socket = silent_socket_ ? *silent_socket_ : beast::get_lowest_layer(ws_).socket();
    beast::error_code ignored;
    socket.shutdown(net::ip::tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
}

}  // namespace pose_service
