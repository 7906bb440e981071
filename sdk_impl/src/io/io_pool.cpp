#include "io/io_pool.hpp"

#include "io/forced_unwind.hpp"
#include "io/io_pool_testing.hpp"
#include "io/timeouts.hpp"
#include "io/wake_span.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

namespace zumavo_sdk {

namespace net = boost::asio;

// Seen in top -H, gdb and /proc/PID/task/*/comm.
void name_this_thread([[maybe_unused]] const char* name) noexcept {
#if defined(__linux__)
    pthread_setname_np(pthread_self(), name);
#endif
}

namespace {

// The cores this process may run on: on Linux those of its affinity mask
// (taskset, a container's cpuset), which hardware_concurrency() does not see.
std::size_t usable_cores() noexcept {
#if defined(__linux__)
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0) return static_cast<std::size_t>(CPU_COUNT(&cores));
#endif
    return std::thread::hardware_concurrency();
}

// One per two usable cores, or ZUMAVO_WS_SDK_IO_THREADS when it is a number
// from 1 to 256. One I/O thread keeps up with a thousand streams at 240 Hz,
// and a frame that wakes a second thread on another core costs more than the
// spread saves (docs/performance.md), so threads past the first start only
// for load (placement, io_pool.hpp). The other cores stay the application's.
std::size_t thread_cap_from_environment() noexcept {
    std::size_t cap = std::max<std::size_t>(1, usable_cores() / 2);
    if (const char* text = std::getenv("ZUMAVO_WS_SDK_IO_THREADS")) {
        std::size_t asked = 0;
        const char* end = text + std::strlen(text);
        const auto [rest, error] = std::from_chars(text, end, asked);
        if (error == std::errc{} && rest == end && asked >= 1 && asked <= 256) cap = asked;
    }
    return cap;
}

}  // namespace

struct IoThread {
    // Concurrency hint 1: only this thread runs the context, so Asio queues
    // what the thread posts for itself without taking its lock. It keeps the
    // lock for what other threads post (the callers' threads do); only
    // BOOST_ASIO_CONCURRENCY_HINT_UNSAFE would drop it.
    net::io_context context{1};
    std::thread thread;

    // Written by the thread's own wakes, read by placement.
    BusyShare busy;

    // Under the pool's mutex.
    std::size_t shares = 0;
    bool running = false;
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;  // while shares > 0
};

namespace {

// library_timeouts.wake_budget, or ZUMAVO_WS_SDK_WAKE_BUDGET_US (read once)
// when it is a number from 0 to 1000; 0 everywhere but Linux, whose sleeps
// keep to the microsecond (a Windows sleep may take a whole clock tick).
std::chrono::microseconds wake_budget_from_environment() noexcept {
#if defined(__linux__)
    std::chrono::microseconds budget = library_timeouts.wake_budget;
    if (const char* text = std::getenv("ZUMAVO_WS_SDK_WAKE_BUDGET_US")) {
        long asked = 0;
        const char* end = text + std::strlen(text);
        const auto [rest, error] = std::from_chars(text, end, asked);
        if (error == std::errc{} && rest == end && asked >= 0 && asked <= 1000) {
            budget = std::chrono::microseconds(asked);
        }
    }
    return budget;
#else
    return std::chrono::microseconds(0);
#endif
}

// Runs the context until it runs out of work. With a budget of 0 (the
// library's own) every handler runs as soon as its socket is ready, so a
// frame waits only for the handlers ready before it. With a budget, the
// context runs in passes: a pass runs every handler that is ready; a wake
// that finds one handler ready just runs it, so a lone frame is never held
// back; when more were ready, the thread sleeps until the budget has passed
// since the pass began, so that the next pass finds the frames of many links
// at once. A frame's added age is at most the budget, whatever the number of
// links; a busy thread that never runs dry never sleeps.
void run_passes(net::io_context& context) {
    static const std::chrono::microseconds budget = wake_budget_from_environment();
    if (budget.count() == 0) {
        context.run();
        return;
    }
    while (context.run_one() > 0) {
        const auto pass_began = std::chrono::steady_clock::now();
        if (context.poll() > 0) std::this_thread::sleep_until(pass_began + budget);
    }
}

// A thread that spent this share of the busy window in its handlers has no
// room for another handle: half, so that the handles it has can double their
// load before their frames wait behind each other.
constexpr double busy_share = 0.5;

std::atomic<BusyShare::Clock::time_point (*)()> pool_clock{nullptr};

}  // namespace

thread_local BusyShare* this_io_thread_busy = nullptr;

BusyShare::Clock::time_point pool_clock_now() noexcept {
    const auto now = pool_clock.load(std::memory_order_relaxed);
    return now != nullptr ? now() : BusyShare::Clock::now();
}

namespace {

// Under the pool's mutex: where a new handle goes (io_pool.hpp). An I/O
// thread whose attempts have all ended is started again before a new one is made.
IoThread* place(std::vector<std::unique_ptr<IoThread>>& threads, std::size_t cap) {
    const auto now = pool_clock_now();
    IoThread* least_busy = nullptr;
    double least = 2.0;
    std::size_t running = 0;
    for (const auto& thread : threads) {
        if (thread->shares == 0) continue;
        ++running;
        const double share = thread->busy.of_window(now);
        if (share < least) {
            least = share;
            least_busy = thread.get();
        }
    }
    if (least_busy != nullptr && (least < busy_share || running >= cap)) return least_busy;
    for (const auto& thread : threads) {
        if (thread->shares == 0) return thread.get();
    }
    threads.push_back(std::make_unique<IoThread>());
    return threads.back().get();
}

}  // namespace

struct IoPool::State {
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<IoThread>> threads;  // never shrinks: attempts keep references

    void start_thread(IoThread& thread);
    void run(IoThread& thread);
};

IoPool& IoPool::instance() {
    static IoPool* const pool = new IoPool;  // never destroyed: see the header
    return *pool;
}

namespace {
std::atomic<bool> process_ending{false};
}

// Registered when the first handle is made, as a rule after every static of
// the program has been made: so it runs before their destructors, Asio's among them.
IoPool::IoPool() : cap_(thread_cap_from_environment()), state_(std::make_unique<State>()) {
    std::atexit([] { process_ending.store(true); });
}

void off_io_thread() noexcept {
    if (process_ending.load()) return;
    std::fputs("zumavo_ws_sdk: code of an I/O thread ran on another thread\n", stderr);
    std::abort();
}

bool IoPool::on_io_thread() const noexcept {
    const std::lock_guard lock{state_->mutex};
    return std::any_of(state_->threads.begin(), state_->threads.end(),
                       [](const auto& thread) { return running_on(thread->context.get_executor()); });
}

std::shared_ptr<IoThreadShare> IoPool::share() {
    IoThread* thread = nullptr;
    {
        const std::lock_guard lock{state_->mutex};
        thread = place(state_->threads, cap_);
        if (thread->shares == 0) thread->work.emplace(thread->context.get_executor());
        if (!thread->running) {
            try {
                state_->start_thread(*thread);
            } catch (...) {
                if (thread->shares == 0) thread->work.reset();
                throw;
            }
        }
        ++thread->shares;
    }
    // Outside the lock: a share that cannot be made gives its count back, which locks.
    try {
        return std::make_shared<IoThreadShare>(*thread);
    } catch (...) {
        give_back(*thread);
        throw;
    }
}

void IoPool::give_back(IoThread& thread) noexcept {
    const std::lock_guard lock{state_->mutex};
    // The thread runs out of work, and ends, once the last handler has run.
    if (--thread.shares == 0) thread.work.reset();
}

// Under the mutex.
void IoPool::State::start_thread(IoThread& thread) {
    thread.context.restart();
    thread.thread = std::thread([this, &thread] { run(thread); });
    thread.running = true;
}

void IoPool::State::run(IoThread& thread) {
    name_this_thread("zumavo_ws_io");
    this_io_thread_busy = &thread.busy;
    // A callback may end this system thread by a forced unwind: another takes the I/O thread over.
    struct Handover {
        State& pool;
        IoThread& thread;
        bool returned = false;
        ~Handover() {
            if (returned) return;
            const std::lock_guard lock{pool.mutex};
            thread.thread.detach();  // this thread, on its way out
            thread.running = false;
            if (thread.shares == 0) return;
            try {
                pool.start_thread(thread);
            } catch (...) {
                // No system thread: the attempts on it wait for the next share to start one.
            }
        }
    } handover{*this, thread};
    for (;;) {
        // A handler that throws ran out of memory; the attempts carry on or
        // end by their timers.
        while (!or_on_exception([&] { run_passes(thread.context); return true; }, [] { return false; })) {
        }
        const std::lock_guard lock{mutex};
        if (thread.shares == 0) {
            // Nobody waits for a thread that ran out: it only returns from here.
            thread.thread.detach();
            thread.running = false;
            handover.returned = true;
            return;
        }
        thread.context.restart();  // a share came after run() had returned
    }
}

IoThreadShare::~IoThreadShare() { IoPool::instance().give_back(thread_); }

net::io_context& IoThreadShare::context() const noexcept { return thread_.context; }

void IoPoolTesting::set_clock(Clock::time_point (*now)()) noexcept { pool_clock.store(now); }

std::vector<std::size_t> IoPoolTesting::shares_per_thread() {
    IoPool& pool = IoPool::instance();
    const std::lock_guard lock{pool.state_->mutex};
    std::vector<std::size_t> shares;
    for (const auto& thread : pool.state_->threads) shares.push_back(thread->shares);
    return shares;
}

std::vector<double> IoPoolTesting::busy_per_thread() {
    IoPool& pool = IoPool::instance();
    const std::lock_guard lock{pool.state_->mutex};
    const auto now = pool_clock_now();
    std::vector<double> busy;
    for (const auto& thread : pool.state_->threads) busy.push_back(thread->busy.of_window(now));
    return busy;
}

void IoPoolTesting::add_busy(std::size_t index, Clock::duration busy) {
    IoPool& pool = IoPool::instance();
    IoThread* thread = nullptr;
    {
        const std::lock_guard lock{pool.state_->mutex};
        thread = pool.state_->threads.at(index).get();
    }
    // On the thread itself, the one writer of its share; a thread held up
    // by a callback adds it when it is free, after the wait has given up.
    const auto added = std::make_shared<std::promise<void>>();
    net::post(thread->context, [thread, busy, added] {
        const auto now = pool_clock_now();
        thread->busy.add(now - busy, now);
        added->set_value();
    });
    added->get_future().wait_for(library_timeouts.thread_stop_margin);
}

}  // namespace zumavo_sdk
