#include "link.hpp"

#include "close_frame.hpp"
#include "open_status.hpp"
#include "timeouts.hpp"

#include <zumavo_ws_sdk.h>

#include <wire/protocol.hpp>

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>

namespace zumavo_sdk {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using error_code = boost::system::error_code;

namespace {

// Room for the largest message the protocol allows as one frame, with its header.
constexpr std::size_t read_buffer_capacity = wire::max_message_size + max_server_header_size;

// "127.0.0.1:7690", "[::1]:7690".
std::string address_text(const net::ip::tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return host + ":" + std::to_string(endpoint.port());
}

std::string milliseconds_text(std::chrono::milliseconds duration) {
    return std::to_string(duration.count()) + " ms";
}

// The code of a close frame's payload, or "no code" for an empty one.
std::string close_code_text(std::span<const std::byte> payload) {
    const auto code = wire::close_code_of(payload);
    return code ? "code " + std::to_string(*code) : "no code";
}

const char* end_reason_text(LinkEndReason reason) {
    switch (reason) {
        case LinkEndReason::open_failed: return "the opening failed";
        case LinkEndReason::closed: return "closed as asked";
        case LinkEndReason::service_closed: return "the service closed it";
        case LinkEndReason::connection_lost: return "the connection was lost";
        case LinkEndReason::protocol_error: return "protocol error";
        case LinkEndReason::silent: return "the service fell silent";
        case LinkEndReason::close_unanswered: return "our answer to the service's close frame was not written in time";
    }
    return "unknown";
}

}  // namespace

std::shared_ptr<Link> Link::create(net::io_context& io, LinkEvents& events, Endpoint endpoint,
                                   const DiagnosticLog& log) {
    return std::make_shared<Link>(io, events, std::move(endpoint), log);
}

Link::Link(net::io_context& io, LinkEvents& events, Endpoint endpoint, const DiagnosticLog& log)
    : events_(events),
      endpoint_(std::move(endpoint)),
      log_(log),
      resolver_(io),
      socket_(io),
      open_deadline_(io),
      close_deadline_(io),
      liveness_timer_(io),
      read_buffer_(new std::byte[read_buffer_capacity]),
      messages_(wire::max_message_size),
      liveness_(liveness_check_period * silent_checks_before_ping,
                liveness_check_period * silent_checks_before_drop) {}

// ---- Opening ---------------------------------------------------------------

void Link::start() {
    open_deadline_.expires_after(open_timeout);
    open_deadline_.async_wait(beast::bind_front_handler(&Link::on_open_deadline, shared_from_this()));
    resolver_.async_resolve(endpoint_.host, endpoint_.port,
                            beast::bind_front_handler(&Link::on_resolved, shared_from_this()));
}

void Link::on_open_deadline(const error_code& error) {
    if (error == net::error::operation_aborted || phase_ != Phase::opening) return;
    // Reported now, not when the cancelled operation completes: a name lookup
    // cannot be interrupted and may take longer.
    log_.info([&] { return "no answer within " + milliseconds_text(open_timeout) + " while " + opening_step_; });
    fail_opening(ZUMAVO_WS_SDK_E_TIMEOUT);
}

void Link::on_resolved(const error_code& error, const net::ip::tcp::resolver::results_type& results) {
    if (phase_ != Phase::opening) return;
    if (error) {
        log_.info([&] { return "name lookup of " + endpoint_.host + " failed: " + error.message(); });
        return fail_opening(open_failure_status(OpenStep::resolve, error));
    }
    log_.info([&] {
        std::string found;
        for (const auto& entry : results) found += (found.empty() ? "" : ", ") + entry.endpoint().address().to_string();
        return "name lookup of " + endpoint_.host + ": " + found;
    });
    opening_step_ = "connecting";
    const auto self = shared_from_this();
    net::async_connect(
        socket_, results,
        [self](const error_code& previous, const net::ip::tcp::endpoint& next) {
            return self->on_connect_attempt(previous, next);
        },
        beast::bind_front_handler(&Link::on_connected, self));
}

// Before each address async_connect tries: the previous one's failure, if any.
bool Link::on_connect_attempt(const error_code& previous, const net::ip::tcp::endpoint& next) {
    if (previous) {
        log_.info([&] { return "connect to " + address_text(connecting_to_) + " failed: " + previous.message(); });
    }
    connecting_to_ = next;
    log_.debug([&] { return "connecting to " + address_text(next); });
    return true;
}

void Link::on_connected(const error_code& error, const net::ip::tcp::endpoint& peer) {
    if (phase_ != Phase::opening) return;
    if (error) {
        log_.info([&] { return "connect to " + address_text(connecting_to_) + " failed: " + error.message(); });
        return fail_opening(open_failure_status(OpenStep::connect, error));
    }
    log_.info([&] { return "connected to " + address_text(peer); });
    opening_step_ = "waiting for the answer to the upgrade request";
    error_code ignored;  // without it only the pings and the close frame go out later
    socket_.set_option(net::ip::tcp::no_delay(true), ignored);
    handshake_ = std::make_unique<OpeningHandshake>(endpoint_.host_header, endpoint_.target);
    http::async_write(socket_, handshake_->request(),
                      beast::bind_front_handler(&Link::on_request_written, shared_from_this()));
}

void Link::on_request_written(const error_code& error, std::size_t) {
    if (phase_ != Phase::opening) return;
    if (error) {
        log_.info([&] { return "upgrade request not sent: " + error.message(); });
        return fail_opening(open_failure_status(OpenStep::handshake, error));
    }
    http::async_read_header(socket_, handshake_->buffer(), handshake_->parser(),
                            beast::bind_front_handler(&Link::on_response, shared_from_this()));
}

void Link::on_response(const error_code& error, std::size_t) {
    if (phase_ != Phase::opening) return;
    if (error) {
        log_.info([&] { return "no answer to the upgrade request: " + error.message(); });
        return fail_opening(open_failure_status(OpenStep::handshake, error));
    }
    log_.info([&] {
        const auto& answer = handshake_->parser().get();
        return "upgrade answer: HTTP/" + std::to_string(answer.version() / 10) + "." +
               std::to_string(answer.version() % 10) + " " + std::to_string(answer.result_int()) + " " +
               std::string{answer.reason()};
    });
    if (const UpgradeCheck check = handshake_->accepted(); check != UpgradeCheck::accepted) {
        return end({LinkEndReason::open_failed, ZUMAVO_WS_SDK_E_HANDSHAKE, check});
    }

    // Frames that came with the answer are the start of the stream.
    const auto leftover = handshake_->leftover();
    std::copy(leftover.begin(), leftover.end(), read_buffer_.get());
    read_size_ = leftover.size();
    bytes_received_ += read_size_;
    handshake_.reset();

    open_deadline_.cancel();
    phase_ = Phase::open;
    liveness_.start(LivenessCheck::Clock::now());
    check_liveness_later();
    log_.info([] { return std::string{"connection open"}; });
    events_.on_link_open(*this);
    handle_received();
}

// ---- Reading ---------------------------------------------------------------

void Link::read_more() {
    socket_.async_read_some(net::buffer(read_buffer_.get() + read_size_, read_buffer_capacity - read_size_),
                            beast::bind_front_handler(&Link::on_read, shared_from_this()));
}

void Link::on_read(const error_code& error, std::size_t bytes) {
    if (!reading()) return;
    // The service went away, or the socket was closed under us.
    if (error) {
        log_.info([&] { return "read failed: " + error.message(); });
        return end({LinkEndReason::connection_lost});
    }
    read_size_ += bytes;
    bytes_received_ += bytes;
    handle_received();
}

// Handles every whole frame in the read buffer, keeps a partial one at its
// front and reads on. A frame's handling may end the link or stop the reading
// (a close frame, or the owner closing from inside on_message): the loop asks
// reading() before each frame.
void Link::handle_received() {
    std::size_t done = 0;
    while (reading()) {
        const std::span<const std::byte> rest{read_buffer_.get() + done, read_size_ - done};
        const SplitResult split = split_server_frame(rest, wire::max_message_size);
        if (split.status == SplitStatus::incomplete) {
            std::memmove(read_buffer_.get(), rest.data(), rest.size());
            read_size_ = rest.size();
            return read_more();
        }
        // A protocol error or an oversize frame.
        if (split.status != SplitStatus::frame) return fail_protocol(split.violation);
        done += split.size;
        handle_frame(split.frame);
    }
}

void Link::handle_frame(const ServerFrame& frame) {
    switch (frame.opcode) {
        case FrameOpcode::ping:
            liveness_.heard();
            if (phase_ == Phase::open) {
                writes_.push_control(FrameOpcode::pong, frame.payload);
                write_next();
            }
            return;
        case FrameOpcode::pong:
            liveness_.heard();  // the answer to our ping, or unasked: life either way
            return;
        case FrameOpcode::close:
            return handle_close_frame(frame.payload);
        case FrameOpcode::continuation:
        case FrameOpcode::text:
        case FrameOpcode::binary:
            break;
    }
    const MessageAssembler::Result message = messages_.add(frame);
    switch (message.status) {
        case MessageAssembler::Status::partial:
            return;  // a fragment alone is no sign of life: it may never be followed
        case MessageAssembler::Status::message:
            liveness_.heard();
            ++messages_received_;
            return events_.on_message(*this, message.binary, message.bytes);
        case MessageAssembler::Status::protocol_error:
            return fail_protocol(message.violation);
    }
}

void Link::handle_close_frame(std::span<const std::byte> payload) {
    log_.info([&] {
        // The reason is text the service meant for people, escaped by the log.
        const auto reason = payload.size() > 2 ? payload.subspan(2) : std::span<const std::byte>{};
        return "close frame received: " + close_code_text(payload) +
               (reason.empty() ? std::string{} : ", reason \"" + std::string{reinterpret_cast<const char*>(reason.data()), reason.size()} + "\"");
    });
    const ProtocolViolation violation = check_close_payload(payload);
    if (phase_ == Phase::closing) {
        // The answer to ours: the closing handshake is over either way.
        return violation == ProtocolViolation::none ? end({LinkEndReason::closed}) : fail_protocol(violation);
    }
    if (violation != ProtocolViolation::none) {
        // A faulty close frame is not echoed: ours names the broken rule, then the link ends.
        end_after_answer_ = {LinkEndReason::protocol_error, 0, UpgradeCheck::accepted, violation};
        return send_close_frame(close_payload(close_code_for(violation)), Phase::answering_close);
    }
    // The service closes: answer with its code, then the link ends.
    send_close_frame(payload.first(std::min<std::size_t>(payload.size(), 2)), Phase::answering_close);
}

// ---- Liveness and ending ---------------------------------------------------

void Link::check_liveness_later() {
    liveness_timer_.expires_after(liveness_check_period);
    liveness_timer_.async_wait(beast::bind_front_handler(&Link::on_liveness_check, shared_from_this()));
}

void Link::on_liveness_check(const error_code& error) {
    if (error || phase_ != Phase::open) return;
    switch (liveness_.check(LivenessCheck::Clock::now())) {
        case LivenessCheck::Verdict::dead:
            log_.info([] {
                return "nothing received for " + milliseconds_text(liveness_check_period * silent_checks_before_drop) +
                       ", not even a pong: the connection is dead";
            });
            return end({LinkEndReason::silent});  // silent for idle_timeout, ping unanswered
        case LivenessCheck::Verdict::ping:
            log_.info([] {
                return "nothing received for " + milliseconds_text(liveness_check_period * silent_checks_before_ping) +
                       ": ping sent";
            });
            writes_.push_control(FrameOpcode::ping, {});
            write_next();
            break;
        case LivenessCheck::Verdict::alive:
            break;
    }
    check_liveness_later();
}

bool Link::close() {
    switch (phase_) {
        case Phase::opening:
            end({LinkEndReason::closed});
            return true;
        case Phase::open: {
            send_close_frame(close_payload(close_code_normal), Phase::closing);
            return true;
        }
        case Phase::closing:
        case Phase::answering_close:
            return true;  // ending already; the report follows
        case Phase::ended:
            break;
    }
    return false;
}

// Either side's closing handshake: our close frame goes out, and the link ends
// when the answer comes (closing) or ours is written (answering_close), or at
// the deadline.
void Link::send_close_frame(std::span<const std::byte> payload, Phase next) {
    phase_ = next;
    liveness_timer_.cancel();
    log_.info([&] { return "close frame sent: " + close_code_text(payload); });
    writes_.push_control(FrameOpcode::close, payload);
    write_next();
    close_deadline_.expires_after(close_handshake_timeout);
    close_deadline_.async_wait(beast::bind_front_handler(&Link::on_close_deadline, shared_from_this()));
}

void Link::on_close_deadline(const error_code& error) {
    if (error == net::error::operation_aborted) return;
    if (phase_ == Phase::closing) end({LinkEndReason::closed});
    if (phase_ == Phase::answering_close) {
        // A protocol error stays one; a service's regular close went unanswered.
        const bool regular = end_after_answer_.reason == LinkEndReason::service_closed;
        end(regular ? LinkEnd{LinkEndReason::close_unanswered} : end_after_answer_);
    }
}

// The one place a link ends: everything stops, the socket closes, the owner hears why.
void Link::end(LinkEnd why) {
    if (phase_ == Phase::ended) return;
    phase_ = Phase::ended;
    open_deadline_.cancel();
    close_deadline_.cancel();
    liveness_timer_.cancel();
    resolver_.cancel();
    error_code ignored;
    socket_.shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    // handshake_ stays: a cancelled read may still hold its buffer and parser.
    if (why.reason == LinkEndReason::open_failed) {
        if (why.upgrade != UpgradeCheck::accepted) {
            log_.info([&] { return "upgrade refused: " + std::string{describe(why.upgrade)}; });
        }
    } else {
        log_.info([&] {
            std::string line = std::string{"connection ended: "} + end_reason_text(why.reason);
            if (why.reason == LinkEndReason::protocol_error) line += ": " + std::string{describe(why.violation)};
            return line;
        });
        log_.debug([&] {
            return "on this connection: received " + std::to_string(bytes_received_) + " bytes, " +
                   std::to_string(messages_received_) + " messages; sent " + std::to_string(bytes_sent_) + " bytes";
        });
    }
    events_.on_link_ended(*this, why);
}

// ---- Writing ---------------------------------------------------------------

bool Link::send_text(std::string text, std::function<void(bool)> done) {
    if (phase_ != Phase::open) return false;
    if (!writes_.push_text(std::as_bytes(std::span{text.data(), text.size()}), std::move(done))) return false;
    write_next();
    return true;
}

void Link::write_next() {
    if (phase_ == Phase::ended) return;
    if (const auto next = writes_.start_next()) {
        net::async_write(socket_, net::buffer(next->bytes.data(), next->bytes.size()),
                         beast::bind_front_handler(&Link::on_written, shared_from_this()));
    }
}

void Link::on_written(const error_code& error, std::size_t bytes) {
    const WriteKind what = writes_.written(!error);
    bytes_sent_ += bytes;
    if (phase_ == Phase::ended) return;
    if (error) {
        log_.info([&] { return "write failed: " + error.message(); });
        return end({LinkEndReason::connection_lost});
    }
    // Our answer to the service's close frame is out: the link is over.
    if (what == WriteKind::close && phase_ == Phase::answering_close) return end(end_after_answer_);
    write_next();
}

}  // namespace zumavo_sdk
