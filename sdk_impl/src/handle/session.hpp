// One library handle, the caller's side of it: the public functions, the
// latest frame, the callbacks. Its I/O for each open() is a Connection
// (connection.hpp) on one lane of the process's I/O pool (io_pool.hpp),
// reached only by posting to that lane.
//
// Lifetime: the handle holds a share of the session, and so does its current
// connection until its I/O has ended; whichever lets go last destroys it.
//
// Callbacks run on the connection's lane thread, one at a time, through the
// callback door (callback_door.hpp): close() and release() shut it, so no
// callback runs after they return. Called from inside a callback they do not
// wait for anything on a lane thread: see close(), release(), open() and
// send_text().
#pragma once

#include "handle/callback_door.hpp"
#include "handle/connection.hpp"
#include "log/diagnostic_log.hpp"
#include "handle/end_record.hpp"
#include "io/endpoint.hpp"
#include "handle/last_frame_slot.hpp"
#include "opening/opening.hpp"
#include "io/timeouts.hpp"

#include <zumavo_ws_sdk.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>

namespace zumavo_sdk {

class Session final : public std::enable_shared_from_this<Session>, private ConnectionOwner {
public:
    // The library's sessions open links over TCP with the library's timeouts;
    // tests of the core pass shorter ones and a connector of their own.
    explicit Session(bool reconnect, const Timeouts& timeouts = library_timeouts, Connector connector = {});
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void set_pose_callback(void* user, PoseMsgFn callback) noexcept { door_.set_pose(user, callback); }
    void set_close_callback(void* user, ExceptionCloseFn callback) noexcept { door_.set_close(user, callback); }
    void set_state_callback(void* user, StateFn callback) noexcept { door_.set_state(user, callback); }

    // Connects and completes the handshake; a status. Bounded by the opening's
    // deadline (and a margin, should the I/O thread be held up). On a lane thread (from a callback): ZUMAVO_WS_SDK_E_NOT_SUPPORTED,
    // since it would wait for a lane, perhaps its own.
    int open(Endpoint endpoint);

    // Closing handshake, then the connection ends; 0, or E_NOT_OPEN when not
    // open. From a callback it starts the closing handshake and returns at
    // once; no further callback runs.
    int close();

    // 0 and a copy of the latest frame, or E_NO_FRAME.
    int last_frame(QuatMsg& out) const noexcept;

    // The whole state record (its size field set to its own size). From any
    // thread; it takes two short locks, never one an I/O thread waits under.
    ZumavoWsSdkState state() const noexcept;

    // Sends one text message on the open connection: 0, E_NOT_OPEN, or E_SEND
    // when it cannot be written within the send timeout (also while reconnecting).
    // From a callback the message is only handed to the connection.
    int send_text(std::string text);

    // Open: connected, or reconnecting after a drop, and not closed since.
    bool is_open() const noexcept { return state_.load() == State::open; }

    // The handle's diagnostic log; its connections and links write to it too.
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
        stopping,  // close or release asked: no more callbacks
        ended,     // dropped without reconnection
    };

    std::shared_ptr<Connection> current() const;
    ZumavoWsSdkConnection connection_state() const noexcept;
    // The state callback with the state as it is now.
    void report_state(Connection& connection);
    int wait_for_sent(const std::shared_ptr<Connection>& connection, std::string text);

    // ConnectionOwner: on the connection's lane thread.
    void opened(Connection& connection, int status) override;
    void reconnected(Connection& connection) override;
    void frame(Connection& connection, const QuatMsg& frame, std::chrono::steady_clock::time_point arrived) override;
    void malformed(Connection& connection) override;
    bool lost(Connection& connection, const LinkEnd& end) override;
    void closed(Connection& connection, const LinkEnd& end) override;
    void ended(Connection& connection) override;
    // A callback that ends its thread (forced_unwind.hpp) does not return:
    // then the connection ends too, and no callback of it runs again.
    void callback_ended_thread(Connection& connection) noexcept;
    struct ThreadEndWatch {
        Session& session;
        Connection& connection;
        bool returned = false;
        ~ThreadEndWatch();
    };

    const bool reconnect_;
    const Timeouts timeouts_;
    Connector connect_;
    const DiagnosticLog log_;

    std::mutex api_mutex_;  // one public operation at a time from the caller's threads

    CallbackDoor door_{log_};
    LastFrameSlot last_frame_;
    std::atomic<State> state_{State::idle};
    // What get_state reports besides the state and the frames; the counts start again at open.
    std::atomic<bool> link_up_{false};  // open, not reconnecting
    std::atomic<std::uint64_t> malformed_messages_{0};
    std::atomic<std::uint64_t> reconnections_{0};
    EndRecord end_;
    std::atomic<std::uint64_t> epoch_{0};  // the current connection's, for a cheap check per frame

    // Held only to swap or copy the pointer, and for what goes with it.
    mutable std::mutex connection_mutex_;
    std::condition_variable connection_ended_;
    std::shared_ptr<Connection> connection_;
    bool ended_ = false;  // connection_'s I/O has ended
    std::promise<int> open_result_;  // connection_'s first attempt
};

}  // namespace zumavo_sdk
