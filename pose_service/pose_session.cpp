#include "pose_session.hpp"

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
using Clock = std::chrono::steady_clock;

namespace {

// A connection that fell further behind its schedule than this (a slow
// reader) starts a new schedule instead of sending the backlog in a burst.
constexpr auto catch_up_limit = std::chrono::seconds(1);

Clock::duration period_for(double rate_hz) {
    // Clamped so that extreme rates neither overflow nor spin on a zero period.
    const double seconds = std::clamp(1.0 / rate_hz, 1e-9, 3600.0);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

std::uint64_t wall_clock_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace

PoseSession::PoseSession(beast::tcp_stream&& stream, ConnectionTrace trace,
                         const ServiceContext& context)
    : ws_(std::move(stream)),
      trace_(std::move(trace)),
      context_(context),
      frame_timer_(ws_.get_executor()),
      frame_period_(period_for(context.options.rate_hz)) {}

PoseSession::~PoseSession() { context_.registry.remove(this); }

void PoseSession::run(Request request) {
    context_.registry.add(shared_from_this());
    request_ = std::move(request);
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
    if (phase_ != Phase::handshaking) return;
    if (ec) {
        end("handshake failed: " + ec.message());
        return;
    }
    phase_ = Phase::streaming;
    read_next();
    next_frame_at_ = Clock::now();
    continue_streaming();
}

void PoseSession::read_next() {
    ws_.async_read(read_buffer_,
                   beast::bind_front_handler(&PoseSession::on_read, shared_from_this()));
}

void PoseSession::on_read(beast::error_code ec, std::size_t) {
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
    const ServiceOptions& options = context_.options;
    if (shutdown_requested_) {
        start_close(websocket::close_code::going_away, "service shutting down");
        return;
    }
    const std::uint64_t sent = trace_.frames_sent();
    if (options.frames && sent >= *options.frames) {
        if (options.end == StreamEnd::close) {
            start_close(websocket::close_code::normal, "closed after --frames");
        } else {
            end("dropped after --frames");
        }
        return;
    }
    if (options.silent_after && sent >= *options.silent_after) {
        go_silent();
        return;
    }
    if (options.flood) {
        send_frame();
    } else {
        wait_for_next_frame();
    }
}

void PoseSession::wait_for_next_frame() {
    const auto now = Clock::now();
    if (now - next_frame_at_ > catch_up_limit) next_frame_at_ = now;
    frame_timer_.expires_at(next_frame_at_);
    frame_timer_.async_wait(
        beast::bind_front_handler(&PoseSession::on_frame_due, shared_from_this()));
}

void PoseSession::on_frame_due(beast::error_code ec) {
    if (ec || phase_ != Phase::streaming) return;
    // An absolute schedule: late ticks do not push later ones.
    const auto* take = context_.take;
    next_frame_at_ += take ? take->gap_after(trace_.frames_sent(), frame_period_) : frame_period_;
    send_frame();
}

void PoseSession::send_frame() {
    if (context_.take) {
        frame_ = context_.take->frame(trace_.frames_sent());
    } else {
        const std::chrono::duration<double> elapsed = Clock::now() - context_.motion_start;
        context_.motion.fill(elapsed.count(), frame_);
    }
    wire::set_frame_sequence(frame_, static_cast<std::uint32_t>(trace_.frames_sent() + 1));
    frame_.timestamp_ms = wall_clock_ms();
    wire::encode_frame(frame_, frame_bytes_);

    ws_.binary(true);
    writing_ = true;
    ws_.async_write(net::buffer(frame_bytes_),
                    beast::bind_front_handler(&PoseSession::on_frame_sent, shared_from_this()));
}

void PoseSession::on_frame_sent(beast::error_code ec, std::size_t) {
    writing_ = false;
    if (ec) {
        on_write_failed(ec);
        return;
    }
    trace_.count_frame();
    const ServiceOptions& options = context_.options;
    if (!options.inject.empty() && trace_.frames_sent() % options.inject_every == 0) {
        next_injected_ = 0;
        send_injected();
        return;
    }
    continue_streaming();
}

void PoseSession::send_injected() {
    const InjectedKind kind = context_.options.inject[next_injected_];
    ws_.binary(InjectedMessages::is_binary(kind));
    writing_ = true;
    ws_.async_write(context_.injected.payload(kind),
                    beast::bind_front_handler(&PoseSession::on_injected_sent, shared_from_this()));
}

void PoseSession::on_injected_sent(beast::error_code ec, std::size_t) {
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

void PoseSession::on_write_failed(beast::error_code ec) {
    // After end() or a failed read the write fails too; the first reason stands.
    if (phase_ == Phase::streaming) end("send failed: " + ec.message());
}

void PoseSession::start_close(websocket::close_code code, std::string_view reason) {
    trace_.set_end_reason(reason);
    phase_ = Phase::closing;
    frame_timer_.cancel();
    ws_.async_close(code, beast::bind_front_handler(&PoseSession::on_closed, shared_from_this()));
}

void PoseSession::on_closed(beast::error_code) {
    // The close handshake ended, well or not (bounded by the WebSocket's
    // handshake timeout); either way the connection is over.
    phase_ = Phase::ended;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
}

void PoseSession::go_silent() {
    phase_ = Phase::silent;
    frame_timer_.cancel();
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
    frame_timer_.cancel();
    auto& socket = silent_socket_ ? *silent_socket_ : beast::get_lowest_layer(ws_).socket();
    beast::error_code ignored;
    socket.shutdown(net::ip::tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
}

}  // namespace pose_service
