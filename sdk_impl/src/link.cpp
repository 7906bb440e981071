#include "link.hpp"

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
#include <cstring>
#include <utility>

namespace zumavo_sdk {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using error_code = boost::system::error_code;

namespace {

// Room for the largest message the protocol allows as one frame, with its header.
constexpr std::size_t read_buffer_capacity = wire::max_message_size + max_server_header_size;

std::span<const std::byte> as_bytes(const std::string& text) noexcept {
    return std::as_bytes(std::span{text.data(), text.size()});
}

}  // namespace

std::shared_ptr<Link> Link::create(net::io_context& io, LinkEvents& events, Endpoint endpoint) {
    return std::make_shared<Link>(io, events, std::move(endpoint));
}

Link::Link(net::io_context& io, LinkEvents& events, Endpoint endpoint)
    : events_(events),
      endpoint_(std::move(endpoint)),
      resolver_(io),
      socket_(io),
      open_deadline_(io),
      close_deadline_(io),
      liveness_(io),
      read_buffer_(new std::byte[read_buffer_capacity]),
      messages_(wire::max_message_size) {}

// ---- Opening ---------------------------------------------------------------

void Link::start() {
    phase_ = Phase::resolving;
    open_deadline_.expires_after(open_timeout);
    open_deadline_.async_wait(beast::bind_front_handler(&Link::on_open_deadline, shared_from_this()));
    resolver_.async_resolve(endpoint_.host, endpoint_.port,
                            beast::bind_front_handler(&Link::on_resolved, shared_from_this()));
}

void Link::fail_attempt(int status) {
    if (phase_ == Phase::ended) return;
    phase_ = Phase::ended;
    open_deadline_.cancel();
    resolver_.cancel();
    close_socket();
    // handshake_ stays: a cancelled read may still hold its buffer and parser.
    if (!quiet_) events_.on_link_failed(*this, status);
}

void Link::on_open_deadline(const error_code& error) {
    if (error == net::error::operation_aborted) return;
    if (phase_ == Phase::resolving || phase_ == Phase::connecting || phase_ == Phase::handshaking) {
        // Reported now, not when the cancelled operation completes: a name
        // lookup cannot be interrupted and may take longer.
        fail_attempt(ZUMAVO_WS_SDK_E_TIMEOUT);
    }
}

void Link::on_resolved(const error_code& error, const net::ip::tcp::resolver::results_type& results) {
    if (phase_ != Phase::resolving) return;
    if (error) return fail_attempt(open_failure_status(OpenStep::resolve, error));
    phase_ = Phase::connecting;
    net::async_connect(socket_, results, beast::bind_front_handler(&Link::on_connected, shared_from_this()));
}

void Link::on_connected(const error_code& error, const net::ip::tcp::endpoint&) {
    if (phase_ != Phase::connecting) return;
    if (error) return fail_attempt(open_failure_status(OpenStep::connect, error));
    phase_ = Phase::handshaking;
    error_code ignored;  // without it only the pings and the close frame go out later
    socket_.set_option(net::ip::tcp::no_delay(true), ignored);
    handshake_ = std::make_unique<OpeningHandshake>(endpoint_.host_header, endpoint_.target);
    http::async_write(socket_, handshake_->request(),
                      beast::bind_front_handler(&Link::on_request_written, shared_from_this()));
}

void Link::on_request_written(const error_code& error, std::size_t) {
    if (phase_ != Phase::handshaking) return;
    if (error) return fail_attempt(open_failure_status(OpenStep::handshake, error));
    http::async_read_header(socket_, handshake_->buffer(), handshake_->parser(),
                            beast::bind_front_handler(&Link::on_response, shared_from_this()));
}

void Link::on_response(const error_code& error, std::size_t) {
    if (phase_ != Phase::handshaking) return;
    if (error) return fail_attempt(open_failure_status(OpenStep::handshake, error));
    if (!handshake_->accepted()) return fail_attempt(ZUMAVO_WS_SDK_E_HANDSHAKE);

    // Frames that came with the answer are the start of the stream.
    const auto leftover = handshake_->leftover();
    std::copy(leftover.begin(), leftover.end(), read_buffer_.get());
    read_size_ = leftover.size();
    received_bytes_ = read_size_;
    handshake_.reset();

    open_deadline_.cancel();
    phase_ = Phase::open;
    check_liveness_later();
    if (!quiet_) events_.on_link_open(*this);
    if (!reading()) return;
    if (handle_received() && reading()) read_more();
}

// ---- Reading ---------------------------------------------------------------

void Link::read_more() {
    socket_.async_read_some(net::buffer(read_buffer_.get() + read_size_, read_buffer_capacity - read_size_),
                            beast::bind_front_handler(&Link::on_read, shared_from_this()));
}

void Link::on_read(const error_code& error, std::size_t bytes) {
    if (!reading()) return;
    if (error) return finish();  // the service went away, or the socket was closed under us
    read_size_ += bytes;
    received_bytes_ += bytes;
    if (handle_received() && reading()) read_more();
}

// Handles every whole frame in the read buffer and keeps a partial one at its
// front. False when the link ended or stopped reading meanwhile.
bool Link::handle_received() {
    std::size_t done = 0;
    for (;;) {
        const std::span<const std::byte> rest{read_buffer_.get() + done, read_size_ - done};
        const SplitResult split = split_server_frame(rest, wire::max_message_size);
        if (split.status == SplitStatus::incomplete) break;
        if (split.status != SplitStatus::frame) {
            finish();  // a protocol error or an oversize frame
            return false;
        }
        done += split.size;
        if (!handle_frame(split.frame)) return false;
    }
    if (done > 0) {
        std::memmove(read_buffer_.get(), read_buffer_.get() + done, read_size_ - done);
        read_size_ -= done;
    }
    return true;
}

// False when reading must stop.
bool Link::handle_frame(const ServerFrame& frame) {
    switch (frame.opcode) {
        case FrameOpcode::ping:
            if (phase_ == Phase::open) queue_control(FrameOpcode::pong, frame.payload);
            return true;
        case FrameOpcode::pong:
            return true;  // counted as life with every received byte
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
            return true;
        case MessageAssembler::Status::message:
            if (!quiet_) events_.on_message(*this, message.binary, message.bytes);
            // The owner may have closed or aborted the link from inside on_message.
            return reading();
        case MessageAssembler::Status::protocol_error:
        case MessageAssembler::Status::too_large:
            break;
    }
    finish();
    return false;
}

bool Link::handle_close_frame(std::span<const std::byte> payload) {
    if (payload.size() == 1) {  // a close payload starts with a 2-byte code or is empty
        finish();
        return false;
    }
    if (phase_ == Phase::closing) {
        finish();  // the answer to our close frame
        return false;
    }
    // The service closes: answer with its code, then the link is lost.
    phase_ = Phase::answering_close;
    liveness_.cancel();
    queue_control(FrameOpcode::close, payload.first(std::min<std::size_t>(payload.size(), 2)));
    close_deadline_.expires_after(close_handshake_timeout);
    close_deadline_.async_wait(beast::bind_front_handler(&Link::on_close_deadline, shared_from_this()));
    return false;
}

// ---- Liveness and ending ---------------------------------------------------

void Link::check_liveness_later() {
    liveness_.expires_after(liveness_check_period);
    liveness_.async_wait(beast::bind_front_handler(&Link::on_liveness_check, shared_from_this()));
}

void Link::on_liveness_check(const error_code& error) {
    if (error || phase_ != Phase::open) return;
    if (received_bytes_ != received_at_last_check_) {
        received_at_last_check_ = received_bytes_;
        silent_checks_ = 0;
    } else if (++silent_checks_ >= silent_checks_before_drop) {
        return finish();  // silent for idle_timeout, ping unanswered
    } else if (silent_checks_ == silent_checks_before_ping) {
        queue_control(FrameOpcode::ping, {});
    }
    check_liveness_later();
}

void Link::on_close_deadline(const error_code& error) {
    if (error == net::error::operation_aborted) return;
    if (phase_ == Phase::closing || phase_ == Phase::answering_close) finish();
}

// The end of a link that was open: closed if close() asked for it, lost otherwise.
void Link::finish() {
    if (phase_ == Phase::ended) return;
    phase_ = Phase::ended;
    close_deadline_.cancel();
    liveness_.cancel();
    close_socket();
    if (quiet_) return;
    if (close_requested_) {
        events_.on_link_closed(*this);
    } else {
        events_.on_link_lost(*this);
    }
}

void Link::close() {
    if (phase_ == Phase::open) {
        phase_ = Phase::closing;
        close_requested_ = true;
        liveness_.cancel();
        const std::array<std::byte, 2> code{static_cast<std::byte>(close_code_normal >> 8),
                                            static_cast<std::byte>(close_code_normal & 0xFF)};
        queue_control(FrameOpcode::close, code);
        close_deadline_.expires_after(close_handshake_timeout);
        close_deadline_.async_wait(beast::bind_front_handler(&Link::on_close_deadline, shared_from_this()));
        return;
    }
    if (phase_ == Phase::closing) return;
    if (phase_ == Phase::answering_close) {
        close_requested_ = true;  // the service's close is being answered; report that as closed
        return;
    }
    const bool report = !quiet_;
    abort();
    if (report) events_.on_link_closed(*this);
}

void Link::abort() noexcept {
    quiet_ = true;
    phase_ = Phase::ended;
    open_deadline_.cancel();
    close_deadline_.cancel();
    liveness_.cancel();
    resolver_.cancel();
    close_socket();
}

void Link::close_socket() noexcept {
    error_code ignored;
    socket_.shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

// ---- Writing ---------------------------------------------------------------

void Link::queue_control(FrameOpcode opcode, std::span<const std::byte> payload) {
    if (close_queued_) return;  // nothing may follow a close frame
    const bool is_close = opcode == FrameOpcode::close;
    if (is_close) {
        close_queued_ = true;
        if (text_waiting_) {  // not started: it will not be sent
            text_waiting_ = false;
            if (auto done = std::exchange(text_done_, nullptr)) done(false);
        }
    }
    // A newer pong or ping replaces one still waiting: only the latest ping needs an answer.
    control_waiting_size_ = write_client_frame(opcode, payload, mask_keys_.next(), control_waiting_);
    control_waiting_is_close_ = is_close;
    write_next();
}

bool Link::send_text(std::string text, std::function<void(bool)> done) {
    if (phase_ != Phase::open || text_waiting_ || writing_ == Writing::text) return false;
    const auto payload = as_bytes(text);
    text_frame_.resize(client_frame_size(payload.size()));
    write_client_frame(FrameOpcode::text, payload, mask_keys_.next(), text_frame_);
    text_done_ = std::move(done);
    text_waiting_ = true;
    write_next();
    return true;
}

void Link::write_next() {
    if (writing_ != Writing::nothing || phase_ == Phase::ended) return;
    if (control_waiting_size_ > 0) {
        std::copy_n(control_waiting_.begin(), control_waiting_size_, control_in_flight_.begin());
        control_in_flight_is_close_ = control_waiting_is_close_;
        const std::size_t size = std::exchange(control_waiting_size_, 0);
        writing_ = Writing::control;
        net::async_write(socket_, net::buffer(control_in_flight_.data(), size),
                         beast::bind_front_handler(&Link::on_written, shared_from_this(), Writing::control));
    } else if (text_waiting_) {
        text_waiting_ = false;
        writing_ = Writing::text;
        net::async_write(socket_, net::buffer(text_frame_),
                         beast::bind_front_handler(&Link::on_written, shared_from_this(), Writing::text));
    }
}

void Link::on_written(Writing what, const error_code& error, std::size_t) {
    writing_ = Writing::nothing;
    if (what == Writing::text) {
        if (auto done = std::exchange(text_done_, nullptr)) done(!error);
    }
    if (phase_ == Phase::ended) return;
    if (error) return finish();
    // Our answer to the service's close frame is out: the link is over.
    if (what == Writing::control && control_in_flight_is_close_ && phase_ == Phase::answering_close) {
        return finish();
    }
    write_next();
}

}  // namespace zumavo_sdk
