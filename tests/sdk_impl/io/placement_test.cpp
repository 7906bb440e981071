// Where the I/O threads put handles, seen through the pool's test hook
// (io/io_pool_testing.hpp) on a clock the test sets and moves: the C
// functions and the core built into this program, against the real
// pose_service, with a cap of four threads (ZUMAVO_WS_SDK_IO_THREADS, set by
// CMakeLists.txt). While the clock stands still, the threads' own wakes last
// no time, so only the busy time the test reports counts.
#include "io/io_pool_testing.hpp"

#include <callback_recorder.hpp>
#include <eventually.hpp>
#include <library_threads.hpp>
#include <pose_service_process.hpp>
#include <stalling_callback.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::CallbackRecorder;
using test_support::eventually;
using test_support::make_handle;
using test_support::open_local;
using test_support::PoseService;
using test_support::StallingCallback;
using zumavo_sdk::IoPoolTesting;
using Shares = std::vector<std::size_t>;

constexpr std::size_t io_thread_cap = 4;  // ZUMAVO_WS_SDK_IO_THREADS, set by CMakeLists.txt

// The pool's clock: standing still until a test moves it.
std::atomic<std::int64_t> clock_ns{1'000'000'000'000};
IoPoolTesting::Clock::time_point test_now() {
    return IoPoolTesting::Clock::time_point{std::chrono::nanoseconds{clock_ns.load()}};
}
void advance(std::chrono::nanoseconds by) { clock_ns += by.count(); }

// Moves the clock on until no thread has busy time in its window. A wake
// under way while the clock jumps lasts the whole jump on it, and counts as
// busy: the clock moves on again once that wake has ended.
bool age_out_busy_time() {
    return eventually([] {
        advance(2s);
        for (const double busy : IoPoolTesting::busy_per_thread()) {
            if (busy > 0) return false;
        }
        return true;
    }, 5s);
}

class Placement : public ::testing::Test {
protected:
    void SetUp() override { IoPoolTesting::set_clock(&test_now); }
    void TearDown() override { IoPoolTesting::set_clock(nullptr); }
};

#if defined(__linux__)
using test_support::io_threads;
#endif

// Fifty light streams share one thread; a thread busy for more than half of
// the last second gets no more, and the next handle starts a thread of its
// own, up to the cap; past it the least busy takes them, and once the busy
// time is a second old the first thread has room again.
TEST_F(Placement, LightHandlesShareOneThreadAndABusyThreadMakesTheNextStartUpToTheCap) {
    PoseService service{{"--rate", "100"}};
    test_support::RecordedHandles handles{service.port()};
    for (int i = 0; i < 50; ++i) ASSERT_EQ(handles.open_one(), ZUMAVO_WS_SDK_OK) << "handle " << i;
    EXPECT_TRUE(handles.each_had_frames(3, 5s));
    EXPECT_EQ(IoPoolTesting::shares_per_thread(), (Shares{50})) << "light streams share one thread";

    // Each busy thread makes the next handle start one more, up to the cap.
    struct Step {
        std::size_t busy_thread;
        Shares after;
    };
    const Step steps[] = {
        {0, {50, 1}},
        {1, {50, 1, 1}},
        {2, {50, 1, 1, 1}},
        {3, {51, 1, 1, 1}},  // all busy at the cap: the least busy, the first of equals
    };
    for (const Step& step : steps) {
        IoPoolTesting::add_busy(step.busy_thread, 600ms);
        ASSERT_EQ(handles.open_one(), ZUMAVO_WS_SDK_OK);
        EXPECT_EQ(IoPoolTesting::shares_per_thread(), step.after) << "thread " << step.busy_thread << " made busy";
    }
    IoPoolTesting::add_busy(0, 400ms);  // 1 s in all: thread 0 is now the busiest
    ASSERT_EQ(handles.open_one(), ZUMAVO_WS_SDK_OK);
    EXPECT_EQ(IoPoolTesting::shares_per_thread(), (Shares{51, 2, 1, 1}));
#if defined(__linux__)
    EXPECT_EQ(io_threads(), io_thread_cap);
#endif

    // Two seconds later every thread has room again, and of equals the first
    // is chosen; among threads with room, the least busy.
    ASSERT_TRUE(age_out_busy_time());
    ASSERT_EQ(handles.open_one(), ZUMAVO_WS_SDK_OK);
    EXPECT_EQ(IoPoolTesting::shares_per_thread(), (Shares{52, 2, 1, 1})) << "the busy time has aged out";
    IoPoolTesting::add_busy(0, 300ms);  // busy, but with room: below half
    ASSERT_EQ(handles.open_one(), ZUMAVO_WS_SDK_OK);
    EXPECT_EQ(IoPoolTesting::shares_per_thread(), (Shares{52, 3, 1, 1})) << "the least busy with room";

    handles.release_all();
    EXPECT_TRUE(eventually([] { return IoPoolTesting::shares_per_thread() == Shares(io_thread_cap, 0); }, 5s));
#if defined(__linux__)
    EXPECT_TRUE(eventually([] { return io_threads() == 0; }, 3s)) << "the threads end with their last handles";
#endif
}

// A callback that sleeps holds up the handles on its own thread and no
// other: the staller and one more share the first thread; the first thread
// is made busy, so the next handle gets a thread of its own, which keeps its
// frames while the staller sleeps and the one beside it gets none.
TEST_F(Placement, ASleepingCallbackDelaysNoHandleOnAnotherThread) {
    PoseService service{{"--rate", "200"}};
    StallingCallback staller;

    CallbackRecorder same_thread;
    CallbackRecorder other_thread;
    auto stalling_handle = make_handle(false);
    auto beside = make_handle(false);
    auto elsewhere = make_handle(false);
    zumavo_ws_sdk_set_pose_msg_callback(stalling_handle.get(), &staller, StallingCallback::on_pose);
    same_thread.attach(beside.get());
    other_thread.attach(elsewhere.get());
    ASSERT_EQ(open_local(stalling_handle.get(), service.port()), ZUMAVO_WS_SDK_OK);
    ASSERT_EQ(open_local(beside.get(), service.port()), ZUMAVO_WS_SDK_OK);
    IoPoolTesting::add_busy(0, 600ms);
    ASSERT_EQ(open_local(elsewhere.get(), service.port()), ZUMAVO_WS_SDK_OK);
    ASSERT_EQ(IoPoolTesting::shares_per_thread(), (Shares{2, 1}));
    ASSERT_TRUE(same_thread.wait_for_frames(5, 5s));

    staller.stall = true;
    ASSERT_TRUE(eventually([&] { return staller.stalled.load(); }, 5s));
    const std::size_t beside_before = same_thread.frame_count();
    const std::size_t elsewhere_before = other_thread.frame_count();
    EXPECT_TRUE(other_thread.wait_for_frames(elsewhere_before + 40, 5s)) << "the handle on the other thread goes on";
    EXPECT_LE(same_thread.frame_count(), beside_before + 1) << "the handle beside the staller waits for it";

    staller.release = true;
    EXPECT_TRUE(same_thread.wait_for_frames(beside_before + 5, 5s)) << "and goes on once it returns";
    EXPECT_EQ(zumavo_ws_sdk_close(stalling_handle.get()), ZUMAVO_WS_SDK_OK);
}

}  // namespace
