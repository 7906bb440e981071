// A handle's two callbacks, and the door they pass: a callback starts only
// while the door is open for the connection that asks, and shut() waits for
// one that is running on another thread. So once close() or release() has
// shut it, no callback of the handle runs, and none starts.
//
// The door opens anew for every open(), with a new epoch: a connection still
// ending after an earlier close() asks with its own epoch, and is turned away.
#pragma once

#include "forced_unwind.hpp"

#include <zumavo_ws_sdk.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace zumavo_sdk {

class CallbackDoor {
public:
    void set_pose(void* user, PoseMsgFn function) noexcept {
        const std::lock_guard lock{mutex_};
        pose_ = {function, user};
    }
    void set_close(void* user, ExceptionCloseFn function) noexcept {
        const std::lock_guard lock{mutex_};
        close_ = {function, user};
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
        std::unique_lock lock{mutex_};
        open_ = false;
        if (running_on_ == std::this_thread::get_id()) return;
        ended_.wait(lock, [&] { return running_on_ == std::thread::id{}; });
    }

    // In one of this handle's callbacks, on this thread.
    bool inside_callback() const noexcept {
        const std::lock_guard lock{mutex_};
        return running_on_ == std::this_thread::get_id();
    }

    // The pose or close callback, if one is set and the door is open for
    // epoch. A callback that ends its thread (forced_unwind.hpp) does not
    // return here: the unwinding goes on through the caller.
    void call_pose(std::uint64_t epoch, const QuatMsg& frame) { pass(epoch, pose_, &frame); }
    void call_close(std::uint64_t epoch) { pass(epoch, close_); }

private:
    template <typename Function>
    struct Callback {
        Function function = nullptr;
        void* user = nullptr;
    };

    // The callback runs outside the lock; its exceptions stay here, except
    // the unwinding of an ending thread, which goes on.
    template <typename Function, typename... Args>
    void pass(std::uint64_t epoch, const Callback<Function>& callback, Args... args) {
        Callback<Function> chosen;
        {
            const std::lock_guard lock{mutex_};
            if (!open_ || epoch != epoch_ || callback.function == nullptr) return;
            chosen = callback;
            running_on_ = std::this_thread::get_id();
        }
        struct Leave {
            CallbackDoor& door;
            ~Leave() {
                const std::lock_guard lock{door.mutex_};
                door.running_on_ = std::thread::id{};
                door.ended_.notify_all();
            }
        } leave{*this};
        or_on_exception([&] { chosen.function(args..., chosen.user); }, [] {});
    }

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    Callback<PoseMsgFn> pose_;
    Callback<ExceptionCloseFn> close_;
    bool open_ = false;
    std::uint64_t epoch_ = 0;
    std::thread::id running_on_{};  // of the callback running now, if any
};

}  // namespace zumavo_sdk
