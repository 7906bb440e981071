// The clocks every measurement reads: the monotonic clock for latency and
// windows, per-thread and per-process CPU clocks for cost.
#pragma once

#include <pthread.h>
#include <time.h>

#include <cstdint>

namespace bench {

inline std::int64_t to_ns(const timespec& t) noexcept {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

inline std::int64_t read_clock_ns(clockid_t clock) noexcept {
    timespec t{};
    clock_gettime(clock, &t);
    return to_ns(t);
}

// The same clock as std::chrono::steady_clock on Linux.
inline std::int64_t monotonic_ns() noexcept { return read_clock_ns(CLOCK_MONOTONIC); }
inline std::int64_t thread_cpu_ns() noexcept { return read_clock_ns(CLOCK_THREAD_CPUTIME_ID); }
inline std::int64_t process_cpu_ns() noexcept { return read_clock_ns(CLOCK_PROCESS_CPUTIME_ID); }

}  // namespace bench
