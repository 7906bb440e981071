// One WebSocket connection to the pose service, from name lookup to its end.
// Everything here runs on the handle's I/O thread.
#pragma once

#include "endpoint.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>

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
    enum class Phase { idle, resolving, connecting, handshaking, open, closing, ended };

    void fail_attempt(int status);
    void on_deadline(const boost::system::error_code& error);
    void on_resolved(const boost::system::error_code& error,
                     const boost::asio::ip::tcp::resolver::results_type& results);
    void on_connected(const boost::system::error_code& error,
                      const boost::asio::ip::tcp::endpoint& peer);
    void on_handshake(const boost::system::error_code& error);
    void read_next();
    void on_read(const boost::system::error_code& error, std::size_t bytes);
    void on_closed(const boost::system::error_code& error);
    void close_socket() noexcept;

    LinkEvents& events_;
    Endpoint endpoint_;
    boost::asio::ip::tcp::resolver resolver_;
    boost::asio::steady_timer open_deadline_;
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
    boost::beast::flat_buffer read_buffer_;  // one message at a time, reused
    std::string outgoing_text_;              // the message being sent, alive until written
    bool send_in_progress_ = false;
    bool quiet_ = false;                     // the owner asked: no more reports
    Phase phase_ = Phase::idle;
};

}  // namespace zumavo_sdk
