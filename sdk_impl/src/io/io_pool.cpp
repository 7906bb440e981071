#include "io/io_pool.hpp"

#include "io/forced_unwind.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace zumavo_sdk {

namespace net = boost::asio;

namespace {

thread_local bool this_is_an_io_thread = false;

}  // namespace

// Seen in top -H, gdb and /proc/PID/task/*/comm.
void name_this_thread([[maybe_unused]] const char* name) noexcept {
#if defined(__linux__)
    pthread_setname_np(pthread_self(), name);
#endif
}

namespace {

// One per core, or ZUMAVO_WS_SDK_IO_THREADS when it is a number from 1 to 256.
std::size_t lane_cap_from_environment() noexcept {
    std::size_t cap = std::max(1u, std::thread::hardware_concurrency());
    if (const char* text = std::getenv("ZUMAVO_WS_SDK_IO_THREADS")) {
        std::size_t asked = 0;
        const char* end = text + std::strlen(text);
        const auto [rest, error] = std::from_chars(text, end, asked);
        if (error == std::errc{} && rest == end && asked >= 1 && asked <= 256) cap = asked;
    }
    return cap;
}

thread_local std::uint64_t busy_window = 1;  // numbers this thread's windows
thread_local std::size_t busy_links = 0;     // links that read in the current window

// Runs the context's handlers until it runs out of work. When many
// connections have read within a millisecond, the thread pauses for one,
// so that the frames of the next millisecond come together and one wakeup
// serves many of them instead of one each (as a network card moderates its
// interrupts). One connection, however fast, or a few never pause: every
// frame is answered at once.
void run_gathering(net::io_context& context) {
    using Clock = std::chrono::steady_clock;
    constexpr std::size_t busy_threshold = 8;
    constexpr std::chrono::microseconds window{1000};
    auto window_start = Clock::now();
    while (context.run_one() != 0) {
        if (busy_links < busy_threshold) continue;
        if (Clock::now() - window_start < window) std::this_thread::sleep_for(window);
        ++busy_window;
        busy_links = 0;
        window_start = Clock::now();
    }
}

}  // namespace

struct IoLane {
    // Concurrency hint 1: only the lane's thread runs the context, so Asio
    // takes no locks it would need for several.
    net::io_context context{1};
    std::thread thread;
    std::atomic<std::thread::id> thread_id{};

    // Under the pool's mutex.
    std::size_t leases = 0;
    bool running = false;
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;  // while leases > 0
};

struct IoPool::State {
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<IoLane>> lanes;  // never shrinks: connections keep references

    void start_thread(IoLane& lane);
    void run(IoLane& lane);
};

IoPool& IoPool::instance() {
    static IoPool* const pool = new IoPool;  // never destroyed: see the header
    return *pool;
}

IoPool::IoPool() : cap_(lane_cap_from_environment()), state_(std::make_unique<State>()) {}

bool IoPool::on_io_thread() noexcept { return this_is_an_io_thread; }

std::size_t IoPool::running_threads() const {
    const std::lock_guard lock{state_->mutex};
    return static_cast<std::size_t>(
        std::count_if(state_->lanes.begin(), state_->lanes.end(), [](const auto& lane) { return lane->running; }));
}

std::shared_ptr<LaneLease> IoPool::lease() {
    IoLane* lane = nullptr;
    {
        const std::lock_guard lock{state_->mutex};
        auto& lanes = state_->lanes;
        const auto least = std::min_element(lanes.begin(), lanes.end(),
                                            [](const auto& a, const auto& b) { return a->leases < b->leases; });
        lane = least == lanes.end() ? nullptr : least->get();
        if (lane == nullptr || (lane->leases > 0 && lanes.size() < cap_)) {
            lanes.push_back(std::make_unique<IoLane>());
            lane = lanes.back().get();
        }
        if (lane->leases == 0) lane->work.emplace(lane->context.get_executor());
        if (!lane->running) {
            try {
                state_->start_thread(*lane);
            } catch (...) {
                if (lane->leases == 0) lane->work.reset();
                throw;
            }
        }
        ++lane->leases;
    }
    // Outside the lock: a lease that cannot be made gives its count back, which locks.
    try {
        return std::make_shared<LaneLease>(*lane);
    } catch (...) {
        give_back(*lane);
        throw;
    }
}

void IoPool::give_back(IoLane& lane) noexcept {
    const std::lock_guard lock{state_->mutex};
    // The thread runs out of work, and ends, once the last handler has run.
    if (--lane.leases == 0) lane.work.reset();
}

// Under the mutex.
void IoPool::State::start_thread(IoLane& lane) {
    lane.context.restart();
    lane.thread = std::thread([this, &lane] { run(lane); });
    lane.running = true;
}

void IoPool::State::run(IoLane& lane) {
    this_is_an_io_thread = true;
    name_this_thread("zumavo_ws_io");
    lane.thread_id = std::this_thread::get_id();
    // A callback may end this thread by a forced unwind: another takes the lane over.
    struct Handover {
        State& pool;
        IoLane& lane;
        bool returned = false;
        ~Handover() {
            if (returned) return;
            const std::lock_guard lock{pool.mutex};
            lane.thread.detach();  // this thread, on its way out
            lane.running = false;
            if (lane.leases == 0) return;
            try {
                pool.start_thread(lane);
            } catch (...) {
                // No thread: the lane's connections wait for the next lease to start one.
            }
        }
    } handover{*this, lane};
    for (;;) {
        // A handler that throws ran out of memory; the connection carries on
        // or ends by its timers.
        while (!or_on_exception([&] { run_gathering(lane.context); return true; }, [] { return false; })) {
        }
        const std::lock_guard lock{mutex};
        if (lane.leases == 0) {
            // Nobody waits for a thread that ran out: it only returns from here.
            lane.thread.detach();
            lane.running = false;
            lane.thread_id = std::thread::id{};
            handover.returned = true;
            return;
        }
        lane.context.restart();  // a lease came after run() had returned
    }
}

void count_busy_link(std::uint64_t& link_window) noexcept {
    if (link_window == busy_window) return;
    link_window = busy_window;
    ++busy_links;
}

LaneLease::~LaneLease() { IoPool::instance().give_back(lane_); }

net::io_context& LaneLease::context() const noexcept { return lane_.context; }

bool LaneLease::running_here() const noexcept { return lane_.thread_id.load() == std::this_thread::get_id(); }

}  // namespace zumavo_sdk
