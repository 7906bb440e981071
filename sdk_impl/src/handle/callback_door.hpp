// A handle's three callbacks, and the door they pass: a callback starts only
// while the door is open for the connection that asks, and shut() waits for
// one that is running on another thread. A handle's callbacks are called by
// one thread at a time, one after the other. So once close() or release() has
// shut it, no callback of the handle runs, and none starts.
//
// The door opens anew for every open(), with a new epoch: a connection still
// ending after an earlier close() asks with its own epoch, and is turned away.
#pragma once

#include "log/diagnostic_log.hpp"
#include "io/forced_unwind.hpp"

#include <zumavo_ws_sdk.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

namespace zumavo_sdk {

class CallbackDoor {
public:
    // A callback that throws is logged here, as the handle's error.
    explicit CallbackDoor(const DiagnosticLog& log) noexcept : log_(log) {}

    void set_pose(void* user, PoseMsgFn function) noexcept {
        const std::lock_guard lock{mutex_};
        pose_ = {function, user};
    }
    void set_close(void* user, ExceptionCloseFn function) noexcept {
        const std::lock_guard lock{mutex_};
        close_ = {function, user};
    }
    void set_state(void* user, StateFn function) noexcept {
        const std::lock_guard lock{mutex_};
        state_ = {function, user};
    }

    // Opens the door for a new connection; its epoch.
    std::uint64_t open() noexcept {
        const std::lock_guard lock{mutex_};
        open_ = true;
        return ++epoch_;
    }

    // No callback starts after it returns, and none runs, unless shut() is
    // called from inside that callback: it returns at once then.
    void shut() noexcept {
        std::uint64_t started = 0;
        {
            const std::lock_guard lock{mutex_};
            open_ = false;
            started = calls_started_;
        }
        if (inside_callback()) return;
        // Callbacks end rarely while a handle closes: a short poll costs less
        // than a notification after every callback.
        while (calls_ended_.load(std::memory_order_acquire) < started) {
            std::this_thread::sleep_for(std::chrono::microseconds{200});
        }
    }

    // In one of this handle's callbacks, on this thread.
    bool inside_callback() const noexcept { return door_in_callback == this; }

    // The pose, close or state callback, if one is set and the door is open
    // for epoch. A callback that ends its thread (forced_unwind.hpp) does not
    // return here: the unwinding goes on through the caller.
    void call_pose(std::uint64_t epoch, const QuatMsg& frame) { pass("pose", epoch, pose_, &frame); }
    void call_close(std::uint64_t epoch) { pass("close", epoch, close_); }
    void call_state(std::uint64_t epoch, const ZumavoWsSdkState& state) { pass("state", epoch, state_, &state); }

private:
    template <typename Function>
    struct Callback {
        Function function = nullptr;
        void* user = nullptr;
    };

    // The callback runs outside the lock; its exceptions stay here, logged,
    // except the unwinding of an ending thread, which goes on. Per call the
    // lock is taken once; leaving is a plain store, since one thread calls a
    // handle's callbacks and shut() waits by polling.
    template <typename Function, typename... Args>
    void pass(const char* which, std::uint64_t epoch, const Callback<Function>& callback, Args... args) {
        Callback<Function> chosen;
        std::uint64_t call = 0;
        {
            const std::lock_guard lock{mutex_};
            if (!open_ || epoch != epoch_ || callback.function == nullptr) return;
            chosen = callback;
            call = ++calls_started_;
        }
        struct Leave {
            CallbackDoor& door;
            const CallbackDoor* outer;
            std::uint64_t call;
            ~Leave() {
                door_in_callback = outer;
                door.calls_ended_.store(call, std::memory_order_release);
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

    // The door whose callback runs on this thread now, if any.
    static inline thread_local const CallbackDoor* door_in_callback = nullptr;

    const DiagnosticLog& log_;
    mutable std::mutex mutex_;
    Callback<PoseMsgFn> pose_;
    Callback<ExceptionCloseFn> close_;
    Callback<StateFn> state_;
    bool open_ = false;
    std::uint64_t epoch_ = 0;
    std::uint64_t calls_started_ = 0;               // under the mutex
    std::atomic<std::uint64_t> calls_ended_{0};     // the last call that has returned
};

}  // namespace zumavo_sdk
