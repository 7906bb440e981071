// One WebSocket connection to the pose service, from name lookup to its end.
// Everything here runs on the handle's I/O thread.
//
// After the opening handshake the link reads the TCP socket itself, 64 KiB at
// a time, and splits the service's frames in place (server_frame_splitter.hpp
// says why). What it sends goes through a WriteQueue; whether the service
// still lives is a LivenessCheck's call. Every way a link ends goes through
// end(), which reports it once.
#pragma once

#include "diagnostic_log.hpp"
#include "endpoint.hpp"
#include "link_end.hpp"
#include "liveness_check.hpp"
#include "message_assembler.hpp"
#include "opening_handshake.hpp"
#include "server_frame_splitter.hpp"
#include "write_queue.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace zumavo_sdk {

class Link;

// What a link reports to its owner: on_link_open at most once, then messages,
// then on_link_ended exactly once.
class LinkEvents {
public:
    virtual void on_link_open(Link& link) = 0;  // handshake completed
    // One whole message; bytes are valid until the call returns.
    virtual void on_message(Link& link, bool binary, std::span<const std::byte> bytes) = 0;
    virtual void on_link_ended(Link& link, LinkEnd end) = 0;

protected:
    ~LinkEvents() = default;
};

class Link : public std::enable_shared_from_this<Link> {
public:
    // Pending operations hold the link alive; the owner keeps a pointer while it cares.
    // log, like events, outlives the link's use of the context.
    static std::shared_ptr<Link> create(boost::asio::io_context& io, LinkEvents& events,
                                        Endpoint endpoint, const DiagnosticLog& log);

    Link(boost::asio::io_context& io, LinkEvents& events, Endpoint endpoint, const DiagnosticLog& log);

    // Looks up the host, connects and runs the opening handshake within
    // open_timeout; then reads messages until the connection ends.
    void start();

    // Ends the link, reported as closed: when open after the WebSocket closing
    // handshake (bounded by close_handshake_timeout), before that at once.
    // False, and no report, when the link has already ended.
    bool close();

    // Starts sending one text message and returns true; done(true) follows once
    // it is written, done(false) on failure. False, and no call of done, when
    // the link is not open or another send is in progress.
    bool send_text(std::string text, std::function<void(bool)> done);

private:
    enum class Phase {
        opening,
        open,
        closing,          // close() sent our close frame; waiting for the service's
        answering_close,  // the service sent a close frame; ours goes back, then the link ends
        ended,
    };

    // Opening.
    void on_open_deadline(const boost::system::error_code& error);
    void on_resolved(const boost::system::error_code& error,
                     const boost::asio::ip::tcp::resolver::results_type& results);
    void on_connected(const boost::system::error_code& error,
                      const boost::asio::ip::tcp::endpoint& peer);
    bool on_connect_attempt(const boost::system::error_code& previous,
                            const boost::asio::ip::tcp::endpoint& next);
    void on_request_written(const boost::system::error_code& error, std::size_t bytes);
    void on_response(const boost::system::error_code& error, std::size_t bytes);
    void fail_opening(int status) { end({LinkEndReason::open_failed, status}); }

    // Reading.
    bool reading() const noexcept { return phase_ == Phase::open || phase_ == Phase::closing; }
    void read_more();
    void on_read(const boost::system::error_code& error, std::size_t bytes);
    void handle_received();
    void handle_frame(const ServerFrame& frame);
    void handle_close_frame(std::span<const std::byte> payload);
    void fail_protocol(ProtocolViolation violation) {
        end({LinkEndReason::protocol_error, 0, UpgradeCheck::accepted, violation});
    }

    // Liveness and ending.
    void check_liveness_later();
    void on_liveness_check(const boost::system::error_code& error);
    void send_close_frame(std::span<const std::byte> payload, Phase next);
    void on_close_deadline(const boost::system::error_code& error);
    void end(LinkEnd why);

    // Writing.
    void write_next();
    void on_written(const boost::system::error_code& error, std::size_t bytes);

    LinkEvents& events_;
    Endpoint endpoint_;
    const DiagnosticLog& log_;
    boost::asio::ip::tcp::resolver resolver_;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer open_deadline_;   // lookup, connect and handshake together
    boost::asio::steady_timer close_deadline_;  // the closing handshake, either side's
    boost::asio::steady_timer liveness_timer_;  // asks liveness_ periodically
    std::unique_ptr<OpeningHandshake> handshake_;  // from connect until the link ends

    // Received bytes: whole frames are handled where they lie; a partial
    // frame at the end moves to the front for the next read.
    std::unique_ptr<std::byte[]> read_buffer_;
    std::size_t read_size_ = 0;
    MessageAssembler messages_;
    LivenessCheck liveness_;
    WriteQueue writes_;

    Phase phase_ = Phase::opening;
    LinkEnd end_after_answer_{LinkEndReason::service_closed};  // once our answer to a close frame is out

    // For the log only: where the opening stands, and what passed on the connection.
    const char* opening_step_ = "looking up the host";
    boost::asio::ip::tcp::endpoint connecting_to_;
    std::uint64_t bytes_received_ = 0;
    std::uint64_t messages_received_ = 0;
    std::uint64_t bytes_sent_ = 0;
};

}  // namespace zumavo_sdk
