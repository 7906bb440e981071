// The one way a caller's thread waits for an I/O thread: what it waits for is
// changed under this lock and the waiters woken; the caller waits, under the
// same lock, until it holds or a bound from Timeouts has passed. Only a
// running callback is waited for without a bound: the handle cannot close
// before it has returned. No I/O thread waits here for its own work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zumavo_sdk {

class IoWait {
public:
    // Held to read or change what is waited for.
    [[nodiscard]] std::unique_lock<std::mutex> lock() const { return std::unique_lock{mutex_}; }

    // After a change made under lock(), with the lock held or let go.
    void wake() const noexcept { changed_.notify_all(); }

    // With lock() held: until done() holds, or for at most bound; whether it holds.
    template <typename Rep, typename Period, typename Done>
    bool wait_for(std::unique_lock<std::mutex>& held, std::chrono::duration<Rep, Period> bound, Done done) const {
        return changed_.wait_for(held, bound, done);
    }
    template <typename Done>
    void wait(std::unique_lock<std::mutex>& held, Done done) const {
        changed_.wait(held, done);
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
};

}  // namespace zumavo_sdk
