// A link: one open WebSocket connection to the pose service over one socket,
// from the end of the opening handshake (opening.hpp) until it has ended.
// Everything here runs on the I/O thread of the context it is made on: its
// entry points (the public members and the handlers) check that they do
// (io_pool.hpp, expect_io_thread); the private helpers are reached from them.
//
// The link reads its stream itself, 64 KiB at a time, and splits the
// service's frames in place (server_frame_splitter.hpp says why). What it
// sends goes through a WriteQueue; whether the service still lives is a
// LivenessCheck's call. Every way a link ends goes through end(), which
// reports it once. Its pings with our send time and the frames' stamps feed
// the estimate of the service's clock (service_clock.hpp), which starts afresh
// with every link: another connection may reach another clock.
#pragma once

#include "log/diagnostic_log.hpp"
#include "link/service_clock.hpp"
#include "websocket/link_end.hpp"
#include "io/link_transport.hpp"
#include "websocket/liveness_check.hpp"
#include "websocket/message_assembler.hpp"
#include "websocket/server_frame_splitter.hpp"
#include "io/timeouts.hpp"
#include "link/write_queue.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace zumavo_sdk {

class Link;

// What a link reports to its owner (the handle's attempts): messages, then
// on_link_ended exactly once: after it, the link has ended and calls nobody.
class LinkEvents {
public:
    // One whole message; bytes are valid until the call returns.
    virtual void on_message(Link& link, bool binary, std::span<const std::byte> bytes) = 0;
    virtual void on_link_ended(Link& link, LinkEnd end) = 0;
    // The estimate of the service's clock, at every liveness check.
    virtual void on_clock_estimate(Link& /*link*/, const ClockEstimate& /*estimate*/) {}

protected:
    ~LinkEvents() = default;
};

class Link final : public std::enable_shared_from_this<Link>, private TransportCompletion {
public:
    // An open link over transport, whose first received bytes are leftover.
    // Pending operations hold the link alive; the owner keeps a pointer while
    // it cares. events and log outlive the link's use of io.
    Link(boost::asio::io_context& io, std::unique_ptr<LinkTransport> transport, std::span<const std::byte> leftover,
         LinkEvents& events, const DiagnosticLog& log, Timeouts timeouts);

    // Handles the leftover bytes, then reads messages until the connection ends.
    void start();

    // When the bytes of the message being handed over arrived: the clock is
    // read once per read, not once per message.
    std::chrono::steady_clock::time_point read_at() const noexcept { return read_at_; }

    // The message being handed over is a frame stamped stamp_ms by the
    // service's wall clock. Per frame: a compare and a store.
    void frame_stamped(std::uint64_t stamp_ms) noexcept { clock_.frame_stamped(read_at_wall_ns_, stamp_ms); }

    // Ends the link, reported as closed, after the WebSocket closing handshake
    // (bounded by the close handshake timeout). False, and no report, when the
    // link has already ended.
    bool close();

    // Ends the link at once, without the closing handshake, reported as closed.
    void abandon();

    // Starts sending one text message and returns true; done(true) follows once
    // it is written, done(false) on failure. False, and no call of done, when
    // the link is not open or another send is in progress.
    bool send_text(std::string text, std::function<void(bool)> done);

private:
    enum class Phase {
        open,
        closing,          // close() sent our close frame; waiting for the service's
        answering_close,  // the service sent a close frame; ours goes back, then the link ends
        ended,
    };

    // Reading.
    bool reading() const noexcept { return phase_ == Phase::open || phase_ == Phase::closing; }
    void read_more();
    // The transport's completions hold the link alive until they have run.
    TransportDone completion(TransportDone::Kind kind) { return {{shared_from_this(), this}, kind}; }
    void on_read(const boost::system::error_code& error, std::size_t bytes) override;
    void handle_received();
    void handle_frame(const ServerFrame& frame);
    void handle_close_frame(std::span<const std::byte> payload);
    void fail_protocol(ProtocolViolation violation) {
        end({LinkEndReason::protocol_error, violation});
    }

    // Liveness and ending.
    void check_liveness_later();
    void on_liveness_check(const boost::system::error_code& error);
    void send_clock_ping(std::chrono::steady_clock::time_point now);
    void handle_pong(std::span<const std::byte> payload);
    void send_close_frame(std::span<const std::byte> payload, Phase next);
    void on_close_deadline(const boost::system::error_code& error);
    void end(LinkEnd why);

    // Writing.
    void write_next();
    void on_written(const boost::system::error_code& error, std::size_t bytes) override;

    const boost::asio::io_context::executor_type io_;  // the I/O thread's, for the thread check
    std::unique_ptr<LinkTransport> transport_;
    LinkEvents& events_;
    const DiagnosticLog& log_;
    const Timeouts timeouts_;
    boost::asio::steady_timer close_deadline_;  // the closing handshake, either side's
    boost::asio::steady_timer liveness_timer_;  // asks liveness_ periodically

    // Received bytes: whole frames are handled where they lie; a partial
    // frame at the end moves to the front for the next read.
    std::unique_ptr<std::byte[]> read_buffer_;
    std::size_t read_size_ = 0;
    MessageAssembler messages_;
    LivenessCheck liveness_;
    WriteQueue writes_;

    Phase phase_ = Phase::open;
    LinkEnd end_after_answer_{LinkEndReason::service_closed};  // once our answer to a close frame is out

    // The service's clock: our pings' send times (steady ns, their payload)
    // not yet answered, the newest few; 0 is a free place.
    ServiceClock clock_;
    std::array<std::int64_t, 4> pings_unanswered_{};
    std::size_t next_ping_place_ = 0;
    std::chrono::steady_clock::time_point last_clock_ping_{};

    // Our wall clock minus the steady one, read at the open and at every
    // liveness check: a read's time on the wall clock without a second clock
    // read per read.
    std::int64_t wall_minus_steady_ns_ = 0;

    std::chrono::steady_clock::time_point read_at_;  // see read_at()
    std::int64_t read_at_wall_ns_ = 0;               // the same moment on our wall clock

    // For the log only: what passed on the connection.
    std::uint64_t bytes_received_ = 0;
    std::uint64_t messages_received_ = 0;
    std::uint64_t bytes_sent_ = 0;
};

}  // namespace zumavo_sdk
