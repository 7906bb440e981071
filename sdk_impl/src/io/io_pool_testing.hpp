// For tests only: where the pool has placed handles, and its clock, which a
// test sets and moves as it moves a LivenessCheck's. Not part of the C
// interface: a test links the core (or the C functions built with it) to
// reach it.
#pragma once

#include "io/busy_share.hpp"

#include <cstddef>
#include <vector>

namespace zumavo_sdk {

struct IoPoolTesting {
    using Clock = BusyShare::Clock;

    // The clock the I/O threads measure their wakes on and the pool judges
    // them by; null gives steady_clock back. Set before the first handle opens.
    static void set_clock(Clock::time_point (*now)()) noexcept;

    // The attempts on each I/O thread, in the order the threads were first
    // made (0 for one whose last attempts have ended).
    static std::vector<std::size_t> shares_per_thread();

    // Each I/O thread's share of the busy window now on the pool's clock, in
    // the order of shares_per_thread.
    static std::vector<double> busy_per_thread();

    // As if I/O thread `thread` (an index of shares_per_thread) had spent busy
    // in its handlers, ending now on the pool's clock.
    static void add_busy(std::size_t thread, Clock::duration busy);
};

}  // namespace zumavo_sdk
