// One library handle: its callbacks, its connection and the I/O thread that serves it.
//
// Lifetime: the handle and the running I/O thread each hold a shared_ptr to
// the session, and whichever lets go last destroys it; release() stops the
// thread (joining it, unless called on it) before it drops the handle's share.
//
// Threads: the caller's threads call the public functions (serialised by a
// mutex); the I/O thread, started by open() and ended by close(), release() or
// a drop without reconnection, runs the connection and every callback.
// Public functions called from inside a callback (on the I/O thread) never
// wait for that thread: see close(), release(), open() and send_text().
#pragma once

#include "diagnostic_log.hpp"
#include "endpoint.hpp"
#include "io_thread.hpp"
#include "last_frame_slot.hpp"
#include "link.hpp"
#include "opening.hpp"
#include "reconnect_backoff.hpp"
#include "timeouts.hpp"

#include <zumavo_ws_sdk.h>

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zumavo_sdk {

class Session final : public std::enable_shared_from_this<Session>, private LinkEvents {
public:
    // The library's sessions open links over TCP with the library's timeouts;
    // tests of the core pass shorter ones and a connector of their own.
    explicit Session(bool reconnect, const Timeouts& timeouts = library_timeouts, Connector connector = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void set_pose_callback(void* user, PoseMsgFn callback) noexcept;
    void set_close_callback(void* user, ExceptionCloseFn callback) noexcept;

    // Connects and completes the handshake; a status. Bounded by the opening's
    // deadline: no user code runs on the I/O thread before open() returns.
    // From a callback: ZUMAVO_WS_SDK_E_NOT_SUPPORTED, since it would have to
    // wait for its own thread.
    int open(Endpoint endpoint);

    // Closing handshake, then the I/O thread ends; 0, or E_NOT_OPEN when not
    // open. From a callback it starts the closing handshake and returns at
    // once; no further callback runs and the thread ends by itself.
    int close();

    // 0 and a copy of the latest frame, or E_NO_FRAME.
    int last_frame(QuatMsg& out) const noexcept;

    // Sends one text message on the open connection: 0, E_NOT_OPEN, or E_SEND
    // when it cannot be written within the send timeout (also while reconnecting).
    // From a callback the message is only handed to the connection.
    int send_text(std::string text);

    // Open: connected, or reconnecting after a drop, and not closed since.
    bool is_open() const noexcept { return state_.load() == State::open; }

    // The handle's diagnostic log; its links write to it too.
    const DiagnosticLog& log() const noexcept { return log_; }

    // Drops the connection without a closing handshake; no callback runs
    // after it returns, except the one it is called from. Then drops the
    // handle's share; that must be the last use of the handle by any thread.
    static void release(std::shared_ptr<Session>&& handle) noexcept;

private:
    enum class State {
        idle,      // never opened, or closed
        opening,   // open() waits for the first attempt
        open,      // connected, or reconnecting after a drop
        stopping,  // close or release asked, or the first attempt failed: no more callbacks
        ended,     // dropped without reconnection
    };

    void stop_thread(std::chrono::milliseconds grace) noexcept;
    int wait_for_sent(std::string text);

    // On the I/O thread.
    void start_attempt();
    void on_opened(OpeningResult result);
    void connected();
    void schedule_reconnect();
    void begin_close();
    void on_message(Link& link, bool binary, std::span<const std::byte> bytes) override;
    void on_link_ended(Link& link, LinkEnd end) override;
    void attempt_failed(int status);
    void connection_lost();

    const bool reconnect_;
    const Timeouts timeouts_;
    Connector connect_;
    const DiagnosticLog log_;  // before io_thread_: the links bound to its context use it

    std::mutex api_mutex_;  // one public operation at a time from the caller's threads

    mutable std::mutex callbacks_mutex_;  // held only to copy a pair, never during a call
    PoseMsgFn pose_function_ = nullptr;
    void* pose_user_ = nullptr;
    ExceptionCloseFn close_function_ = nullptr;
    void* close_user_ = nullptr;

    LastFrameSlot last_frame_;
    std::atomic<State> state_{State::idle};

    // The context lives in io_thread_, declared first so that the objects bound
    // to it below go before it. Set up by open() before the thread starts, then
    // used only on that thread until it has been joined.
    IoThread io_thread_;
    std::optional<boost::asio::steady_timer> reconnect_timer_;
    std::shared_ptr<Opening> opening_;  // the attempt under way, if any
    std::shared_ptr<Link> link_;
    Endpoint endpoint_;
    ReconnectBackoff backoff_;
    std::promise<int> open_result_;
    bool open_reported_ = false;
    int reconnect_attempts_ = 0;  // since the last open connection, for the log
    bool closing_ = false;  // begin_close ran: the link's end stops the thread
};

}  // namespace zumavo_sdk
