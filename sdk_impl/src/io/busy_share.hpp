// How busy an I/O thread is: the share of the last second (Timeouts::
// busy_window) it spent in its handlers, which the pool reads when it places
// a new handle (io_pool.hpp). Plain and clock-free, as LivenessCheck is: the
// thread tells it when each wake began and ended, on the pool's clock, and
// the pool asks it with the time.
//
// One writer (the thread itself: two stores at each end of a wake, no lock),
// any number of readers. A wake still running counts up to now, so that a
// callback that has blocked for a while makes its thread busy at once.
#pragma once

#include "io/timeouts.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zumavo_sdk {

class BusyShare {
public:
    using Clock = std::chrono::steady_clock;

    // A wake began; nested ones count as part of the outer one.
    void began(Clock::time_point now) noexcept {
        if (depth_++ > 0) return;
        wake_began_.store(nanoseconds(now), std::memory_order_relaxed);
    }

    void ended(Clock::time_point now) noexcept {
        if (--depth_ > 0) return;
        const std::int64_t began = wake_began_.load(std::memory_order_relaxed);
        wake_began_.store(none, std::memory_order_relaxed);
        add(began, nanoseconds(now));
    }

    // The writer's: time spent in handlers from began to end.
    void add(Clock::time_point began, Clock::time_point end) noexcept { add(nanoseconds(began), nanoseconds(end)); }

    // The share of the window before now spent in wakes, 0 to 1 (a wake that
    // ended near now counts whole in the slot it ended in: close enough for
    // placing handles).
    double of_window(Clock::time_point now) const noexcept {
        const std::int64_t at = nanoseconds(now);
        const std::int64_t period = at / slot_ns;
        std::int64_t busy = 0;
        for (const Slot& slot : slots_) {
            const std::int64_t of = slot.period.load(std::memory_order_relaxed);
            if (of <= period && of > period - slot_count) busy += slot.busy_ns.load(std::memory_order_relaxed);
        }
        const std::int64_t running = wake_began_.load(std::memory_order_relaxed);
        if (running != none && at > running) busy += std::min(at - running, window_ns);
        const double share = static_cast<double>(busy) / static_cast<double>(window_ns);
        return share < 1.0 ? share : 1.0;
    }

private:
    static constexpr std::int64_t window_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(library_timeouts.busy_window).count();
    static constexpr std::int64_t slot_count = 8;
    static constexpr std::int64_t slot_ns = window_ns / slot_count;
    static constexpr std::int64_t none = INT64_MIN;

    static std::int64_t nanoseconds(Clock::time_point at) noexcept {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    }

    void add(std::int64_t began, std::int64_t end) noexcept {
        const std::int64_t period = end / slot_ns;
        Slot& slot = slots_[static_cast<std::size_t>(period % slot_count)];
        // The writer alone changes a slot: load and store, no read-modify-write.
        std::int64_t busy = slot.busy_ns.load(std::memory_order_relaxed);
        if (slot.period.load(std::memory_order_relaxed) != period) {
            busy = 0;
            slot.period.store(period, std::memory_order_relaxed);
        }
        slot.busy_ns.store(busy + (end > began ? end - began : 0), std::memory_order_relaxed);
    }

    struct Slot {
        std::atomic<std::int64_t> period{none};  // which slot_ns-long period of the clock it holds
        std::atomic<std::int64_t> busy_ns{0};
    };
    std::array<Slot, static_cast<std::size_t>(slot_count)> slots_{};
    std::atomic<std::int64_t> wake_began_{none};
    int depth_ = 0;  // the writer's own
};

}  // namespace zumavo_sdk
