// A handle's three callbacks, and the door they pass: a callback starts only
// while the door is open for the attempts that ask, and shut() waits for one
// that is running on another thread. A handle's callbacks are called by its
// I/O thread, one after the other. So once close() or release() has shut it,
// no callback of the handle runs, and none starts. The wrapper's hooks pass a
// gate of their own (zumavo/hook_gate.hpp), since the wrapper is compiled into
// the user's program.
//
// The door opens anew for every open(), with a new epoch, the handle's only
// one: attempts still ending after an earlier close() ask with their own
// epoch, and are turned away.
#pragma once

#include "io/forced_unwind.hpp"
#include "io/io_wait.hpp"
#include "log/diagnostic_log.hpp"

#include <zumavo_ws_sdk.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>

namespace zumavo_sdk {

class CallbackDoor {
public:
    // A callback that throws is logged here, as the handle's error.
    explicit CallbackDoor(const DiagnosticLog& log) noexcept : log_(log) {}

    void set_pose(void* user, PoseMsgFn function) noexcept {
        const auto held = calls_.lock();
        pose_ = {function, user};
    }
    void set_close(void* user, ExceptionCloseFn function) noexcept {
        const auto held = calls_.lock();
        close_ = {function, user};
    }
    void set_state(void* user, StateFn function) noexcept {
        const auto held = calls_.lock();
        state_ = {function, user};
    }

    // Opens the door for new attempts; their epoch.
    std::uint64_t open() noexcept {
        const auto held = calls_.lock();
        open_ = true;
        shutting_ = false;
        return epoch_.fetch_add(1, std::memory_order_relaxed) + 1;
    }

    // Whether epoch is the current attempts': the handle's check per frame,
    // without the lock, before it keeps the frame.
    bool current(std::uint64_t epoch) const noexcept { return epoch == epoch_.load(std::memory_order_relaxed); }

    // No callback starts after it returns, and none runs, unless shut() is
    // called from inside that callback: it returns at once then.
    void shut() noexcept {
        auto held = calls_.lock();
        open_ = false;
        const std::uint64_t started = calls_started_;
        shutting_ = true;
        if (inside_callback()) return;
        calls_.wait(held, [&] { return calls_ended_.load() >= started; });
    }

    // In one of this handle's callbacks, on this thread: not a thread check
    // (an earlier open's callback may still run on another I/O thread than
    // the current attempts'), but whether this door's callback is on the
    // caller's stack, as the wrapper's door asks it too.
    bool inside_callback() const noexcept { return door_in_callback == this; }

    // The pose, close or state callback, if one is set and the door is open
    // for epoch. A callback that ends its thread (forced_unwind.hpp) does not
    // return here: the unwinding goes on through the caller.
    //
    // For a frame, keep() runs first, under the door's lock, whenever epoch is
    // current, open door or not; the callback follows only if it returns true.
    template <typename Keep>
    void call_pose(std::uint64_t epoch, const QuatMsg& frame, Keep&& keep) {
        pass("pose", epoch, pose_, keep, &frame);
    }
    void call_close(std::uint64_t epoch) { pass("close", epoch, close_, always); }
    void call_state(std::uint64_t epoch, const ZumavoWsSdkState& state) { pass("state", epoch, state_, always, &state); }

    // The door's lock, for what its owner keeps under it (the handle's last frame).
    [[nodiscard]] std::unique_lock<std::mutex> hold() const { return calls_.lock(); }

private:
    template <typename Function>
    struct Callback {
        Function function = nullptr;
        void* user = nullptr;
    };

    static constexpr auto always = [] { return true; };  // the keep() of calls that keep nothing

    // The callback runs outside the lock; its exceptions stay here, logged,
    // except the unwinding of an ending thread, which goes on. Per call the
    // lock is taken once, on the way in (see leave()).
    template <typename Function, typename Keep, typename... Args>
    void pass(const char* which, std::uint64_t epoch, const Callback<Function>& callback, Keep&& keep, Args... args) {
        Callback<Function> chosen;
        std::uint64_t call = 0;
        {
            const auto held = calls_.lock();
            if (!current(epoch) || !keep()) return;
            if (!open_ || callback.function == nullptr) return;
            chosen = callback;
            call = ++calls_started_;
        }
        struct Leave {
            CallbackDoor& door;
            const CallbackDoor* outer;
            std::uint64_t call;
            ~Leave() {
                door_in_callback = outer;
                door.leave(call);
            }
        } leave{*this, door_in_callback, call};
        door_in_callback = this;
        or_on_exception(
            [&] {
                try {
                    chosen.function(args..., chosen.user);
                } catch (const std::exception& thrown) {
                    log_.error([&] { return std::string{"the "} + which + " callback threw: " + thrown.what(); });
                }
            },
            [&] { log_.error([&] { return std::string{"the "} + which + " callback threw something other than a std::exception"; }); });
    }

    // Leaving is a store, and a wakeup only while shut() may wait for it, so
    // that the frame path takes no second lock. Both flags are sequentially
    // consistent: either this sees shutting_, or shut() sees the call ended.
    void leave(std::uint64_t call) noexcept {
        calls_ended_.store(call);
        if (!shutting_.load()) return;
        { const auto held = calls_.lock(); }  // shut() is in its wait, or has not looked yet
        calls_.wake();
    }

    // The door whose callback runs on this thread now, if any.
    static inline thread_local const CallbackDoor* door_in_callback = nullptr;

    const DiagnosticLog& log_;
    IoWait calls_;  // its lock guards the callbacks and the counts; shut() waits on it
    Callback<PoseMsgFn> pose_;
    Callback<ExceptionCloseFn> close_;
    Callback<StateFn> state_;
    bool open_ = false;
    std::atomic<std::uint64_t> epoch_{0};       // changed under the lock
    std::uint64_t calls_started_ = 0;           // under the lock
    std::atomic<std::uint64_t> calls_ended_{0};  // the last call that has returned
    std::atomic<bool> shutting_{false};         // shut() since open(): leave() wakes it
};

}  // namespace zumavo_sdk
