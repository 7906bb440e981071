// One WebSocket connection to the pose service, from name lookup to its end.
// Everything here runs on the handle's I/O thread.
//
// After the opening handshake the link reads the TCP socket itself, 64 KiB at
// a time, and splits the service's frames in place (server_frame_splitter.hpp
// says why); the frames it sends are written by client_frame_writer.hpp.
#pragma once

#include "client_frame_writer.hpp"
#include "endpoint.hpp"
#include "mask_key_source.hpp"
#include "message_assembler.hpp"
#include "opening_handshake.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zumavo_sdk {

class Link;

// What a link reports to its owner. Each report comes at most once per link,
// except on_message; none comes after the owner called abort() or close().
class LinkEvents {
public:
    virtual void on_link_open(Link& link) = 0;                 // handshake completed
    virtual void on_link_failed(Link& link, int status) = 0;   // attempt failed: negative status
    // One whole message; bytes are valid until the call returns.
    virtual void on_message(Link& link, bool binary, std::span<const std::byte> bytes) = 0;
    virtual void on_link_lost(Link& link) = 0;                 // an open link ended by itself
    virtual void on_link_closed(Link& link) = 0;               // close() finished, either way

protected:
    ~LinkEvents() = default;
};

class Link : public std::enable_shared_from_this<Link> {
public:
    // Pending operations hold the link alive; the owner keeps a pointer while it cares.
    static std::shared_ptr<Link> create(boost::asio::io_context& io, LinkEvents& events,
                                        Endpoint endpoint);

    Link(boost::asio::io_context& io, LinkEvents& events, Endpoint endpoint);

    // Looks up the host, connects and runs the opening handshake within
    // open_timeout; then reads messages until the connection ends.
    void start();

    // The WebSocket closing handshake, bounded by close_handshake_timeout, then
    // on_link_closed. Before the link is open it is the same as abort() plus on_link_closed.
    void close();

    // Cancels everything and closes the socket at once; no further reports.
    void abort() noexcept;

    // Starts sending one text message and returns true; done(true) follows once
    // it is written, done(false) on failure. False, and no call of done, when
    // the link is not open or another send is in progress.
    bool send_text(std::string text, std::function<void(bool)> done);

    bool is_open() const noexcept { return phase_ == Phase::open; }

private:
    enum class Phase {
        idle,
        resolving,
        connecting,
        handshaking,
        open,
        closing,          // close() sent our close frame; waiting for the service's
        answering_close,  // the service sent a close frame; ours goes back, then the link is lost
        ended,
    };
    enum class Writing { nothing, control, text };

    // Opening.
    void fail_attempt(int status);
    void on_open_deadline(const boost::system::error_code& error);
    void on_resolved(const boost::system::error_code& error,
                     const boost::asio::ip::tcp::resolver::results_type& results);
    void on_connected(const boost::system::error_code& error,
                      const boost::asio::ip::tcp::endpoint& peer);
    void on_request_written(const boost::system::error_code& error, std::size_t bytes);
    void on_response(const boost::system::error_code& error, std::size_t bytes);

    // Reading.
    bool reading() const noexcept { return phase_ == Phase::open || phase_ == Phase::closing; }
    void read_more();
    void on_read(const boost::system::error_code& error, std::size_t bytes);
    bool handle_received();
    bool handle_frame(const ServerFrame& frame);
    bool handle_close_frame(std::span<const std::byte> payload);

    // Liveness and ending.
    void check_liveness_later();
    void on_liveness_check(const boost::system::error_code& error);
    void on_close_deadline(const boost::system::error_code& error);
    void finish();
    void close_socket() noexcept;

    // Writing: one write at a time; a control frame goes before a waiting text.
    void queue_control(FrameOpcode opcode, std::span<const std::byte> payload);
    void write_next();
    void on_written(Writing what, const boost::system::error_code& error, std::size_t bytes);

    LinkEvents& events_;
    Endpoint endpoint_;
    boost::asio::ip::tcp::resolver resolver_;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer open_deadline_;   // lookup, connect and handshake together
    boost::asio::steady_timer close_deadline_;  // the closing handshake, either side's
    boost::asio::steady_timer liveness_;        // checks the received-byte count periodically
    std::unique_ptr<OpeningHandshake> handshake_;  // only while opening

    // Received bytes: whole frames are handled where they lie; a partial
    // frame at the end moves to the front for the next read.
    std::unique_ptr<std::byte[]> read_buffer_;
    std::size_t read_size_ = 0;
    MessageAssembler messages_;
    std::uint64_t received_bytes_ = 0;
    std::uint64_t received_at_last_check_ = 0;
    int silent_checks_ = 0;

    MaskKeySource mask_keys_;
    Writing writing_ = Writing::nothing;
    std::array<std::byte, max_client_control_frame> control_waiting_{};
    std::size_t control_waiting_size_ = 0;  // 0: none waiting
    bool control_waiting_is_close_ = false;
    std::array<std::byte, max_client_control_frame> control_in_flight_{};
    bool control_in_flight_is_close_ = false;
    bool close_queued_ = false;  // our close frame is on its way: nothing may follow it
    std::vector<std::byte> text_frame_;  // the text frame being sent, alive until written
    std::function<void(bool)> text_done_;
    bool text_waiting_ = false;

    bool close_requested_ = false;  // close() was called: the end is reported as closed
    bool quiet_ = false;            // the owner asked: no more reports
    Phase phase_ = Phase::idle;
};

}  // namespace zumavo_sdk
