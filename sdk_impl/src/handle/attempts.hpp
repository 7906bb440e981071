// A handle's attempts: the I/O side of one open(), from its first attempt to
// open a link, through the link and reconnection once it is lost, until they
// have ended; on one I/O thread of the pool (io_pool.hpp).
//
// Threads: every member function runs on that I/O thread and checks that it
// does (expect_io_thread); the handle (handle.hpp) reaches them only by
// posting to context(). What they have to say goes to the handle's
// AttemptsEvents, on the I/O thread too.
//
// Lifetime: the handle holds its current attempts, and the attempts hold
// themselves from start() until just after they have ended (finish()), since
// their link reports to them by reference. They hold the handle until then
// too: once ended they call nobody, and their links and openings call them no
// more either, so they go with the last handler.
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

class Attempts;

// What the attempts tell the handle, on their I/O thread.
class AttemptsEvents {
public:
    virtual void opened(Attempts& attempts, int status) = 0;  // the first attempt's outcome, once
    virtual void reconnected(Attempts& attempts) = 0;          // a later attempt opened a link
    // A pose frame, with the time its bytes arrived.
    virtual void frame(Attempts& attempts, const QuatMsg& frame, std::chrono::steady_clock::time_point arrived) = 0;
    virtual void malformed(Attempts& attempts) = 0;  // a binary message that is no pose frame
    // The open link's estimate of the service's clock, about twice a second.
    virtual void clock_estimated(Attempts& attempts, const ClockEstimate& estimate) = 0;
    // The link ended unexpectedly; true to reconnect, whose attempt would
    // start at next_attempt.
    virtual bool lost(Attempts& attempts, const LinkEnd& end, std::chrono::steady_clock::time_point next_attempt) = 0;
    // An attempt after a loss (or after a retried first attempt) failed with
    // status; the next starts at next_attempt.
    virtual void attempt_failed(Attempts& attempts, int status, std::chrono::steady_clock::time_point next_attempt) = 0;
    // The link ended after close() asked for it.
    virtual void closed(Attempts& attempts, const LinkEnd& end) = 0;
    // The attempts have ended: closed, lost without reconnect, or
    // abandoned. Their last call.
    virtual void ended(Attempts& attempts) = 0;

protected:
    ~AttemptsEvents() = default;
};

class Attempts final : public std::enable_shared_from_this<Attempts>, private LinkEvents {
public:
    // What becomes of a failed first attempt: reported to opened() and the
    // end (a blocking open, or no reconnect), or retried with the backoff
    // (an asynchronous open with reconnect), reported to attempt_failed().
    enum class FirstFailure { ends, retried };

    // epoch is the handle's callback door's (callback_door.hpp); log outlives
    // the attempts' use of it, which ends with finish().
    Attempts(std::shared_ptr<IoThreadShare> io_thread, std::shared_ptr<AttemptsEvents> handle, std::uint64_t epoch,
             Endpoint endpoint, const Timeouts& timeouts, Connector connector, const DiagnosticLog& log,
             FirstFailure first_failure = FirstFailure::ends);

    boost::asio::io_context& context() const noexcept { return io_thread_->context(); }
    boost::asio::io_context::executor_type executor() const noexcept { return context().get_executor(); }
    bool on_its_thread() const noexcept { return running_on(executor()); }
    std::uint64_t epoch() const noexcept { return epoch_; }

    // On the I/O thread only.
    void start();        // the first attempt; opened() follows
    void close();        // the closing handshake, then ended()
    void abandon();      // ends everything at once, then ended()
    // Starts sending one text message: false when no link is open or another send is in progress.
    bool send_text(std::string text, std::function<void(bool)> done);

private:
    void start_attempt();
    void on_opened(OpeningResult result);
    void connected();
    // The timer for the next attempt, delay from now; when it starts.
    std::chrono::steady_clock::time_point schedule_reconnect(std::chrono::milliseconds delay);
    void attempt_failed(int status);
    void on_message(Link& link, bool binary, std::span<const std::byte> bytes) override;
    void on_link_ended(Link& link, LinkEnd end) override;
    void on_clock_estimate(Link& link, const ClockEstimate& estimate) override;
    void finish();

    const std::shared_ptr<IoThreadShare> io_thread_;  // first: the objects below are bound to its context
    std::shared_ptr<AttemptsEvents> handle_;          // until finish()
    std::shared_ptr<Attempts> self_;                  // from start() until just after finish()
    const std::uint64_t epoch_;
    const Endpoint endpoint_;
    const Timeouts timeouts_;
    const Connector connect_;
    const DiagnosticLog& log_;
    const FirstFailure first_failure_;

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
