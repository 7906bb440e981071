// The I/O side of a handle for one open(): the connection attempts, the link,
// and reconnection after a drop, on one lane of the I/O pool (io_pool.hpp).
//
// Threads: every member function runs on the lane's thread; the handle's
// front (session.hpp) reaches it only by posting to context(), and the
// entry points check that they run there. What it has to say goes to its
// ConnectionOwner, on the lane's thread too.
//
// Lifetime: the front holds the connection while it is the handle's current
// one, and the connection holds itself from start() until just after its I/O
// has ended (finish()), since its link reports to it by reference. It holds
// its owner until then too: after finish() it calls nobody, and its links and
// openings call it no more either, so it goes with the last handler.
#pragma once

#include "log/diagnostic_log.hpp"
#include "io/endpoint.hpp"
#include "io/io_pool.hpp"
#include "link/link.hpp"
#include "opening/opening.hpp"
#include "handle/reconnect_backoff.hpp"
#include "io/timeouts.hpp"

#include <zumavo_ws_sdk.h>

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zumavo_sdk {

class Connection;

// What a connection tells the handle's front, on the lane's thread.
class ConnectionOwner {
public:
    virtual void opened(Connection& connection, int status) = 0;  // the first attempt's outcome, once
    virtual void reconnected(Connection& connection) = 0;          // a later attempt opened a link
    // A pose frame, with the time its bytes arrived.
    virtual void frame(Connection& connection, const QuatMsg& frame, std::chrono::steady_clock::time_point arrived) = 0;
    virtual void malformed(Connection& connection) = 0;  // a binary message that is no pose frame
    // An open connection ended unexpectedly; true to reconnect.
    virtual bool lost(Connection& connection, const LinkEnd& end) = 0;
    // The link ended after close() asked for it.
    virtual void closed(Connection& connection, const LinkEnd& end) = 0;
    // The I/O has ended: closed, dropped without reconnection, or abandoned. Last call.
    virtual void ended(Connection& connection) = 0;

protected:
    ~ConnectionOwner() = default;
};

class Connection final : public std::enable_shared_from_this<Connection>, private LinkEvents {
public:
    // epoch is the front's callback door's (callback_door.hpp); log outlives
    // the connection's use of it, which ends with finish().
    Connection(std::shared_ptr<LaneLease> lane, std::shared_ptr<ConnectionOwner> owner, std::uint64_t epoch,
               Endpoint endpoint, const Timeouts& timeouts, Connector connector, const DiagnosticLog& log);

    boost::asio::io_context& context() const noexcept { return lane_->context(); }
    bool on_its_thread() const noexcept { return lane_->running_here(); }
    std::uint64_t epoch() const noexcept { return epoch_; }

    // On the lane's thread only.
    void start();        // the first attempt; opened() follows
    void close();        // the closing handshake, then ended()
    void abandon();      // ends everything at once, then ended()
    // Starts sending one text message: false when no link is open or another send is in progress.
    bool send_text(std::string text, std::function<void(bool)> done);

private:
    void expect_own_thread() const noexcept;
    void start_attempt();
    void on_opened(OpeningResult result);
    void connected();
    void schedule_reconnect();
    void attempt_failed(int status);
    void on_message(Link& link, bool binary, std::span<const std::byte> bytes) override;
    void on_link_ended(Link& link, LinkEnd end) override;
    void finish();

    const std::shared_ptr<LaneLease> lane_;  // first: the objects below are bound to its context
    std::shared_ptr<ConnectionOwner> owner_;  // until finish()
    std::shared_ptr<Connection> self_;        // from start() until just after finish()
    const std::uint64_t epoch_;
    const Endpoint endpoint_;
    const Timeouts timeouts_;
    const Connector connect_;
    const DiagnosticLog& log_;

    boost::asio::steady_timer reconnect_timer_;
    ReconnectBackoff backoff_;
    std::shared_ptr<Opening> opening_;  // the attempt under way, if any
    std::shared_ptr<Link> link_;
    bool open_reported_ = false;
    int reconnect_attempts_ = 0;  // since the last open link, for the log
    bool closing_ = false;        // close() or abandon() ran: no more attempts
    bool finished_ = false;
};

}  // namespace zumavo_sdk
