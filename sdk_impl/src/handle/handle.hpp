// A handle: the object behind the C interface's void* handle. Its words, as in the C
// header:
// - the handle: this object. Its caller's side is the public functions, the
//   latest frame and the callbacks; its I/O side is the members that its
//   attempts call (AttemptsEvents).
// - an I/O thread: one of the library's threads (io_pool.hpp), each running
//   one io_context for many handles.
// - the attempts (attempts.hpp): the I/O side of one open(): the first
//   attempt, the link it opens, and reconnection after it is lost.
// - a link (link.hpp): one open WebSocket over one socket.
// - ended: an object's I/O is over and it calls nobody again; said of links
//   and attempts. A handle is closed, lost (its link ended without close,
//   and no reconnect) or released, never ended.
//
// The thread and lifetime rule. The public functions run on the callers'
// threads, one at a time per handle; the attempts, their link and the I/O side
// of the handle run only on the attempts' I/O thread, reached by posting to it
// and checked at every entry. Callbacks run on that I/O thread, one at a time
// and in order, through the callback door (callback_door.hpp). close() and
// release() shut the door: once they return no callback runs, and called
// from inside a callback they wait for no I/O thread. A caller's thread waits
// for an I/O thread only through an IoWait (io_wait.hpp), bounded by the
// Timeouts. The handle is shared by the caller and by its attempts until they
// have ended; whichever lets go last destroys it.
#pragma once

#include "handle/attempts.hpp"
#include "handle/callback_door.hpp"
#include "handle/clock_slot.hpp"
#include "handle/end_record.hpp"
#include "handle/last_frame_slot.hpp"
#include "io/endpoint.hpp"
#include "io/io_wait.hpp"
#include "io/timeouts.hpp"
#include "log/diagnostic_log.hpp"
#include "opening/opening.hpp"

#include <zumavo_ws_sdk.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zumavo_sdk {

class Handle final : public std::enable_shared_from_this<Handle>, private AttemptsEvents {
public:
    // The library's handles open links over TCP with the library's timeouts;
    // tests of the core pass shorter ones and a connector of their own.
    explicit Handle(bool reconnect, const Timeouts& timeouts = library_timeouts, Connector connector = {});
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    void set_pose_callback(void* user, PoseMsgFn callback) noexcept { door_.set_pose(user, callback); }
    void set_close_callback(void* user, ExceptionCloseFn callback) noexcept { door_.set_close(user, callback); }
    void set_state_callback(void* user, StateFn callback) noexcept { door_.set_state(user, callback); }

    // Connects and completes the handshake; a status. Bounded by the opening's
    // deadline (and a margin, should the I/O thread be held up). On an I/O
    // thread (from a callback): ZUMAVO_WS_SDK_E_NOT_SUPPORTED, since it would
    // wait for an I/O thread, perhaps its own.
    int open(Endpoint endpoint);

    // Starts opening and returns at once: 0, or E_ALREADY_OPEN while open or
    // opening, or E_INTERNAL without an I/O thread. From any thread,
    // callbacks included. The state says the rest: opening, then open; after
    // a failed attempt closed (end_status) or, with reconnect, reconnecting.
    int open_async(Endpoint endpoint);

    // Closing handshake, then the attempts end; 0, or E_NOT_OPEN when not
    // open. From a callback it starts the closing handshake and returns at
    // once; no further callback runs.
    int close();

    // 0 and a copy of the latest frame, or E_NO_FRAME.
    int last_frame(QuatMsg& out) const noexcept;

    // The whole state record (its size field set to its own size). From any
    // thread; it takes three short locks, never one an I/O thread waits under.
    ZumavoWsSdkState state() const noexcept;

    // A frame's age on our wall clock now, from the estimate of the service's
    // clock: 0, or E_NOT_READY before the open link's estimate is ready.
    // From any thread, callbacks included; it waits for no I/O thread.
    int frame_age(const QuatMsg& frame, std::int64_t& age_ns) const noexcept;

    // Sends one text message on the open link: 0, E_NOT_OPEN, or E_SEND when
    // it cannot be written within the send timeout (also while reconnecting).
    // From a callback the message is only handed to the attempts.
    int send_text(std::string text);

    // Open: connected, or reconnecting after the link was lost or a failed
    // asynchronous first attempt, and not closed since.
    bool is_open() const noexcept { return state_.load() == State::open; }

    // The handle's diagnostic log; its attempts and links write to it too.
    const DiagnosticLog& log() const noexcept { return log_; }

    // Drops the link without a closing handshake; no callback runs after it
    // returns, except the one it is called from. Then drops the caller's
    // share; that must be the last use of the handle by any thread.
    static void release(std::shared_ptr<Handle>&& handle) noexcept;

private:
    enum class State {
        idle,      // never opened, or closed
        opening,   // the first attempt is under way (open() may wait for it)
        open,      // connected, or reconnecting
        stopping,  // close or release asked: no more callbacks
        lost,      // the link ended without close, and no reconnect
    };

    std::shared_ptr<Attempts> current() const;
    // Takes the handle from idle or lost to opening and starts new
    // attempts: them, or null with the status in status.
    std::shared_ptr<Attempts> start_opening(Endpoint endpoint, bool waited, int& status);
    // No attempt is failing or planned: the outage fields back to 0.
    void clear_outage() noexcept;
    ZumavoWsSdkConnection connection_state() const noexcept;
    // The state callback with the state as it is now.
    void report_state(Attempts& attempts);
    int wait_for_sent(const std::shared_ptr<Attempts>& attempts, std::string text);
    void report_sent(std::uint64_t send, bool written);

    // AttemptsEvents: the I/O side, on the attempts' I/O thread.
    void opened(Attempts& attempts, int status) override;
    void reconnected(Attempts& attempts) override;
    void frame(Attempts& attempts, const QuatMsg& frame, std::chrono::steady_clock::time_point arrived) override;
    void malformed(Attempts& attempts) override;
    void clock_estimated(Attempts& attempts, const ClockEstimate& estimate) override;
    bool lost(Attempts& attempts, const LinkEnd& end, std::chrono::steady_clock::time_point next_attempt) override;
    void attempt_failed(Attempts& attempts, int status, std::chrono::steady_clock::time_point next_attempt) override;
    void closed(Attempts& attempts, const LinkEnd& end) override;
    void ended(Attempts& attempts) override;
    // A callback that ends its system thread (forced_unwind.hpp) does not
    // return: then the attempts are abandoned, and no callback runs again.
    void callback_unwound(Attempts& attempts) noexcept;
    struct UnwindWatch {
        Handle& handle;
        Attempts& attempts;
        bool returned = false;
        ~UnwindWatch();
    };

    const bool reconnect_;
    const Timeouts timeouts_;
    Connector connect_;
    const DiagnosticLog log_;

    std::mutex api_mutex_;  // one public operation at a time from the callers' threads

    CallbackDoor door_{log_};  // its epoch is the attempts' epoch
    LastFrameSlot last_frame_;  // under door_.hold()
    std::atomic<State> state_{State::idle};
    // What get_state reports besides the state and the frames; the counts start again at open.
    std::atomic<bool> link_up_{false};  // open, not reconnecting
    std::atomic<std::uint64_t> malformed_messages_{0};
    std::atomic<std::uint64_t> reconnections_{0};
    // The outage under way (the state record's last three fields).
    std::atomic<std::uint32_t> reconnect_attempts_{0};
    std::atomic<std::int32_t> last_attempt_status_{0};
    std::atomic<std::uint64_t> next_attempt_ns_{0};
    EndRecord end_;
    ClockSlot clock_;  // the open link's; cleared when one opens or is lost

    // Its lock is held only to swap or copy the pointer, and for what goes
    // with it; callers wait on it for what the attempts report.
    IoWait attempts_wait_;
    std::shared_ptr<Attempts> attempts_;
    bool attempts_ended_ = false;       // attempts_ have ended
    std::optional<int> open_status_;   // attempts_'s first attempt
    bool open_waited_ = true;          // a blocking open() waits for open_status_
    std::uint64_t send_ = 0;           // the send open for a report, numbered
    std::optional<bool> sent_;         // its report: written or not
};

}  // namespace zumavo_sdk
