// A wake of an I/O thread: the span of a handler that serves its links (the
// epoll set's wake, a read's completion through Asio, a posted read or
// write), counted in the thread's BusyShare (busy_share.hpp). Two reads of the
// pool's clock per wake, nothing per frame; on any other thread (a test's
// own context) it counts nothing.
#pragma once

#include "io/busy_share.hpp"

namespace zumavo_sdk {

// The clock busy time is measured and judged on: steady_clock, unless a test
// has set its own (io_pool_testing.hpp).
BusyShare::Clock::time_point pool_clock_now() noexcept;

// The running I/O thread's share, set by the thread itself; null elsewhere.
extern thread_local BusyShare* this_io_thread_busy;

class WakeSpan {
public:
    WakeSpan() noexcept : busy_(this_io_thread_busy) {
        if (busy_ != nullptr) busy_->began(pool_clock_now());
    }
    ~WakeSpan() {
        if (busy_ != nullptr) busy_->ended(pool_clock_now());
    }
    WakeSpan(const WakeSpan&) = delete;
    WakeSpan& operator=(const WakeSpan&) = delete;

private:
    BusyShare* const busy_;
};

}  // namespace zumavo_sdk
