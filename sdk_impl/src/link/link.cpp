#include "link/link.hpp"

#include "websocket/close_frame.hpp"
#include "io/io_pool.hpp"
#include "log/log_text.hpp"

#include <wire/protocol.hpp>
#include <wire/websocket_frame.hpp>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/bind_handler.hpp>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace zumavo_sdk {

namespace net = boost::asio;
namespace beast = boost::beast;
using error_code = boost::system::error_code;

namespace {

// Room for the largest message the protocol allows as one frame, with its header.
constexpr std::size_t read_buffer_capacity = wire::max_message_size + max_server_header_size;

std::int64_t steady_ns_of(std::chrono::steady_clock::time_point time) noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// Our wall clock minus the steady clock, now.
std::int64_t wall_minus_steady_ns() noexcept {
    const auto steady = std::chrono::steady_clock::now();
    const auto wall = std::chrono::system_clock::now();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch()).count() - steady_ns_of(steady);
}

// An end that carries the code and reason of the service's well-formed close frame.
LinkEnd with_service_close(LinkEnd end, std::span<const std::byte> payload) {
    end.close_code = wire::close_code_of(payload).value_or(0);
    if (payload.size() > 2) end.close_reason.assign(reinterpret_cast<const char*>(payload.data()) + 2, payload.size() - 2);
    return end;
}

}  // namespace

Link::Link(net::io_context& io, std::unique_ptr<LinkTransport> transport, std::span<const std::byte> leftover,
           LinkEvents& events, const DiagnosticLog& log, Timeouts timeouts)
    : io_(io.get_executor()),
      transport_(std::move(transport)),
      events_(events),
      log_(log),
      timeouts_(timeouts),
      close_deadline_(io),
      liveness_timer_(io),
      read_buffer_(new std::byte[read_buffer_capacity]),
      messages_(wire::max_message_size),
      liveness_(timeouts_.liveness_check_period() * silent_checks_before_ping,
                timeouts_.liveness_check_period() * silent_checks_before_drop),
      clock_(timeouts_.clock_window) {
    // The opening's answer buffer (16 KiB) is far smaller than ours, so the
    // bytes that came with it always fit; the bound only keeps a caller that
    // broke that from writing past the buffer.
    const std::size_t size = std::min(leftover.size(), read_buffer_capacity);
    std::copy_n(leftover.begin(), size, read_buffer_.get());
    read_size_ = size;
    bytes_received_ = size;
}

void Link::start() {
    expect_io_thread(io_);
    read_at_ = std::chrono::steady_clock::now();  // the leftover bytes came with the opening's answer
    wall_minus_steady_ns_ = wall_minus_steady_ns();
    read_at_wall_ns_ = steady_ns_of(read_at_) + wall_minus_steady_ns_;
    liveness_.start(read_at_);
    clock_.start(read_at_);
    check_liveness_later();
    log_.info([] { return std::string{"connection open"}; });
    send_clock_ping(read_at_);
    handle_received();
}

// ---- Reading ---------------------------------------------------------------

void Link::read_more() {
    transport_->async_read_some(net::buffer(read_buffer_.get() + read_size_, read_buffer_capacity - read_size_),
                                completion(TransportDone::Kind::read));
}

void Link::on_read(const error_code& error, std::size_t bytes) {
    expect_io_thread(io_);
    if (!reading()) return;
    // The service went away, or the socket was closed under us.
    if (error) {
        log_.info([&] { return "read failed: " + error.message(); });
        return end({LinkEndReason::connection_lost});
    }
    read_at_ = std::chrono::steady_clock::now();
    read_at_wall_ns_ = steady_ns_of(read_at_) + wall_minus_steady_ns_;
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
        // A protocol error, an oversize frame among them.
        if (split.status != SplitStatus::frame) return fail_protocol(split.violation);
        done += split.size;
        handle_frame(split.frame);
    }
}

void Link::handle_frame(const ServerFrame& frame) {
    // Per frame: reached from on_read, which checks the thread.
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
            return handle_pong(frame.payload);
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
        return violation == ProtocolViolation::none ? end(with_service_close({LinkEndReason::closed}, payload))
                                                    : fail_protocol(violation);
    }
    if (violation != ProtocolViolation::none) {
        // A faulty close frame is not echoed: ours names the broken rule, then the link ends.
        end_after_answer_ = {LinkEndReason::protocol_error, violation};
        return send_close_frame(close_payload(close_code_for(violation)), Phase::answering_close);
    }
    // The service closes: answer with its code, then the link ends.
    end_after_answer_ = with_service_close({LinkEndReason::service_closed}, payload);
    send_close_frame(payload.first(std::min<std::size_t>(payload.size(), 2)), Phase::answering_close);
}

// ---- Liveness and ending ---------------------------------------------------

void Link::check_liveness_later() {
    liveness_timer_.expires_after(timeouts_.liveness_check_period());
    liveness_timer_.async_wait(beast::bind_front_handler(&Link::on_liveness_check, shared_from_this()));
}

void Link::on_liveness_check(const error_code& error) {
    expect_io_thread(io_);
    if (error || phase_ != Phase::open) return;
    const auto now = LivenessCheck::Clock::now();
    switch (liveness_.check(now)) {
        case LivenessCheck::Verdict::dead:
            log_.info([&] {
                return "nothing received for " + milliseconds_text(timeouts_.liveness_check_period() * silent_checks_before_drop) +
                       ", not even a pong: the connection is dead";
            });
            return end({LinkEndReason::silent});  // silent for idle_timeout, ping unanswered
        case LivenessCheck::Verdict::ping:
            log_.info([&] {
                return "nothing received for " + milliseconds_text(timeouts_.liveness_check_period() * silent_checks_before_ping) +
                       ": ping sent";
            });
            writes_.push_control(FrameOpcode::ping, {});
            write_next();
            break;
        case LivenessCheck::Verdict::alive:
            break;
    }
    wall_minus_steady_ns_ = wall_minus_steady_ns();  // our wall clock may have been set meanwhile
    if (now - last_clock_ping_ >= timeouts_.clock_ping_period) send_clock_ping(now);
    clock_.advance(now);
    events_.on_clock_estimate(*this, clock_.estimate(now));
    if (phase_ == Phase::open) check_liveness_later();  // the owner may have closed the link
}

// A ping whose payload is our steady clock at its sending: its pong tells
// the round trip, whatever the service is.
void Link::send_clock_ping(std::chrono::steady_clock::time_point now) {
    last_clock_ping_ = now;
    const std::int64_t sent_ns = steady_ns_of(now);
    pings_unanswered_[next_ping_place_] = sent_ns;
    next_ping_place_ = (next_ping_place_ + 1) % pings_unanswered_.size();
    std::array<std::byte, sizeof sent_ns> payload;
    std::memcpy(payload.data(), &sent_ns, sizeof sent_ns);
    writes_.push_control(FrameOpcode::ping, payload);
    write_next();
}

// Only a pong that echoes one of our unanswered pings measures a round trip,
// once: an unasked pong, or one with a payload we never sent, tells nothing.
void Link::handle_pong(std::span<const std::byte> payload) {
    std::int64_t sent_ns = 0;
    if (payload.size() != sizeof sent_ns) return;
    std::memcpy(&sent_ns, payload.data(), sizeof sent_ns);
    if (sent_ns == 0) return;
    for (std::int64_t& unanswered : pings_unanswered_) {
        if (unanswered != sent_ns) continue;
        unanswered = 0;
        const std::int64_t round_trip_ns = steady_ns_of(read_at_) - sent_ns;
        if (round_trip_ns >= 0) clock_.round_trip(std::chrono::nanoseconds{round_trip_ns});
        return;
    }
}

bool Link::close() {
    expect_io_thread(io_);
    switch (phase_) {
        case Phase::open:
            send_close_frame(close_payload(close_code_normal), Phase::closing);
            return true;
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
    close_deadline_.expires_after(timeouts_.close_handshake);
    close_deadline_.async_wait(beast::bind_front_handler(&Link::on_close_deadline, shared_from_this()));
}

void Link::on_close_deadline(const error_code& error) {
    expect_io_thread(io_);
    if (error == net::error::operation_aborted) return;
    if (phase_ == Phase::closing) end({LinkEndReason::closed});
    if (phase_ == Phase::answering_close) {
        // A protocol error stays one; a service's regular close went unanswered.
        LinkEnd why = end_after_answer_;
        if (why.reason == LinkEndReason::service_closed) why.reason = LinkEndReason::close_unanswered;
        end(std::move(why));
    }
}

// The one place a link ends: everything stops, the stream closes, the owner hears why.
void Link::end(LinkEnd why) {
    if (phase_ == Phase::ended) return;
    phase_ = Phase::ended;
    close_deadline_.cancel();
    liveness_timer_.cancel();
    transport_->close();
    writes_.drop_waiting_text();  // a write in flight reports through on_written
    log_.info([&] {
        std::string line = std::string{"connection ended: "} + end_reason_text(why.reason);
        if (why.reason == LinkEndReason::protocol_error) line += ": " + std::string{describe(why.violation)};
        return line;
    });
    log_.debug([&] {
        return "on this connection: received " + std::to_string(bytes_received_) + " bytes, " +
               std::to_string(messages_received_) + " messages; sent " + std::to_string(bytes_sent_) + " bytes";
    });
    events_.on_link_ended(*this, why);
}

// ---- Writing ---------------------------------------------------------------

void Link::abandon() {
    expect_io_thread(io_);
    end({LinkEndReason::closed});
}

bool Link::send_text(std::string text, std::function<void(bool)> done) {
    expect_io_thread(io_);
    if (phase_ != Phase::open) return false;
    if (!writes_.push_text(std::as_bytes(std::span{text.data(), text.size()}), std::move(done))) return false;
    write_next();
    return true;
}

void Link::write_next() {
    if (phase_ == Phase::ended) return;
    if (const auto next = writes_.start_next()) {
        transport_->async_write(net::buffer(next->bytes.data(), next->bytes.size()),
                                completion(TransportDone::Kind::write));
    }
}

void Link::on_written(const error_code& error, std::size_t bytes) {
    expect_io_thread(io_);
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
