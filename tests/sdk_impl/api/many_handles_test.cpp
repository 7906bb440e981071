// Many handles in one process share the library's I/O threads: how many
// threads run, and that every promise of the C interface holds per handle
// while many open, drop, reconnect, close and release at once, from several
// threads and from inside callbacks.
#include <callback_recorder.hpp>
#include <eventually.hpp>
#include <pose_service_process.hpp>
#include <library_threads.hpp>
#include <stalling_callback.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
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

#if defined(__linux__)
using test_support::io_threads;
using test_support::lookup_threads;

constexpr std::size_t io_thread_cap = 2;  // ZUMAVO_WS_SDK_IO_THREADS, set by CMakeLists.txt

// One handle has one I/O thread, as pose_client has; many light ones share
// a thread, and however busy never more than the cap
// (ZUMAVO_WS_SDK_IO_THREADS, 2 for these tests, else one per two cores; the
// placement tests, tests/sdk_impl/io/, load threads on a clock of their own);
// name lookups have one more; the threads end with the handles.
TEST(IoThreads, OneForOneHandleAtMostTheCapForManyNoneAfter) {
    PoseService service{{"--rate", "100"}};
    {
        test_support::RecordedHandles handles{service.port()};
        ASSERT_EQ(handles.open_one(), ZUMAVO_WS_SDK_OK);
        ASSERT_TRUE(handles.each_had_frames(3, 5s));
        EXPECT_EQ(io_threads(), 1u);
        EXPECT_LE(lookup_threads(), 1u);

        for (int i = 0; i < 24; ++i) ASSERT_EQ(handles.open_one(), ZUMAVO_WS_SDK_OK);
        EXPECT_TRUE(handles.each_had_frames(3, 5s));
        EXPECT_GE(io_threads(), 1u);
        EXPECT_LE(io_threads(), io_thread_cap) << "25 handles, ZUMAVO_WS_SDK_IO_THREADS=" << io_thread_cap;
        EXPECT_LE(lookup_threads(), 1u);
    }
    EXPECT_TRUE(eventually([] { return io_threads() + lookup_threads() == 0; }, 3s))
        << io_threads() << " I/O and " << lookup_threads() << " lookup threads left after the handles went";
}
#endif

// A callback that stalls holds up only the handles on its thread, and makes
// that thread busy at once: the staller and one more share the first thread
// (light streams); once the staller has held it for more than half a second,
// a new handle starts a thread of its own, opens at once and keeps its
// frames, while the one beside the staller gets none until it returns.
TEST(IoThreads, AStalledCallbackHoldsUpOnlyItsThreadAndTakesNoNewHandles) {
    PoseService service{{"--rate", "200"}};
    test_support::StallingCallback staller;

    CallbackRecorder stuck_frames;
    CallbackRecorder new_frames;
    auto stalling = make_handle(false);
    auto stuck = make_handle(false);
    auto opened_later = make_handle(false);
    zumavo_ws_sdk_set_pose_msg_callback(stalling.get(), &staller, test_support::StallingCallback::on_pose);
    stuck_frames.attach(stuck.get());
    new_frames.attach(opened_later.get());
    ASSERT_EQ(open_local(stalling.get(), service.port()), ZUMAVO_WS_SDK_OK);
    ASSERT_EQ(open_local(stuck.get(), service.port()), ZUMAVO_WS_SDK_OK);
    ASSERT_TRUE(stuck_frames.wait_for_frames(5, 5s));
#if defined(__linux__)
    EXPECT_EQ(io_threads(), 1u) << "two light streams share a thread";
#endif

    staller.stall = true;
    ASSERT_TRUE(eventually([&] { return staller.stalled.load(); }, 5s));
    std::this_thread::sleep_for(600ms);  // more than half of the last second
    const std::size_t stuck_before = stuck_frames.frame_count();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(open_local(opened_later.get(), service.port()), ZUMAVO_WS_SDK_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "the open is served by another thread";
    EXPECT_TRUE(new_frames.wait_for_frames(20, 5s)) << "the handle on the other thread goes on";
    EXPECT_LE(stuck_frames.frame_count(), stuck_before + 1) << "the handle beside the staller waits for it";
#if defined(__linux__)
    EXPECT_EQ(io_threads(), 2u);
#endif

    staller.release = true;
    EXPECT_TRUE(stuck_frames.wait_for_frames(stuck_before + 5, 5s)) << "and goes on once it returns";
    EXPECT_EQ(zumavo_ws_sdk_close(stalling.get()), ZUMAVO_WS_SDK_OK);
    EXPECT_EQ(zumavo_ws_sdk_close(stuck.get()), ZUMAVO_WS_SDK_OK);
    EXPECT_EQ(zumavo_ws_sdk_close(opened_later.get()), ZUMAVO_WS_SDK_OK);
}

enum class Ending { close, release, close_in_callback, release_in_callback };

// One handle and what its callbacks saw; every callback after `finished` is a fault.
struct Probe {
    void* handle = nullptr;
    Ending ending = Ending::close;
    std::atomic<bool> stop_in_callback{false};  // the next pose callback ends the handle
    std::atomic<bool> finished{false};
    std::atomic<int> late_calls{0};
    std::atomic<int> frames{0};
    std::atomic<int> closes{0};
    std::atomic<int> status_in_callback{1};

    static void on_pose(const QuatMsg*, void* user) {
        auto* self = static_cast<Probe*>(user);
        if (self->finished) ++self->late_calls;
        ++self->frames;
        if (!self->stop_in_callback.exchange(false)) return;
        if (self->ending == Ending::release_in_callback) {
            zumavo_ws_sdk_release(self->handle);
            self->status_in_callback = ZUMAVO_WS_SDK_OK;
        } else {
            self->status_in_callback = zumavo_ws_sdk_close(self->handle);
        }
        self->finished = true;
    }
    static void on_close(void* user) {
        auto* self = static_cast<Probe*>(user);
        if (self->finished) ++self->late_calls;
        ++self->closes;
    }
};

// Every connection is dropped after 25 frames (0.1 s), so the handles
// reconnect all the time; four threads open six handles each and end them
// in the four ways, two of them from inside a callback.
TEST(ManyHandles, OpenDropReconnectAndEndAtOnceFromSeveralThreads) {
    PoseService service{{"--rate", "250", "--frames", "25", "--end", "drop"}};
    constexpr int threads = 4;
    constexpr int per_thread = 6;
    std::vector<std::unique_ptr<Probe>> probes;
    for (int i = 0; i < threads * per_thread; ++i) {
        probes.push_back(std::make_unique<Probe>());
        probes.back()->ending = static_cast<Ending>(i % 4);
    }

    std::atomic<int> faults{0};
    const auto run = [&](int first) {
        for (int i = first; i < first + per_thread; ++i) {
            Probe& probe = *probes[static_cast<std::size_t>(i)];
            probe.handle = zumavo_ws_sdk_new(COORDINATE_SPACE_SERVICE, true);
            zumavo_ws_sdk_set_pose_msg_callback(probe.handle, &probe, Probe::on_pose);
            zumavo_ws_sdk_set_exception_close_callback(probe.handle, &probe, Probe::on_close);
            if (open_local(probe.handle, service.port()) != ZUMAVO_WS_SDK_OK) ++faults;
        }
        for (int i = first; i < first + per_thread; ++i) {
            Probe& probe = *probes[static_cast<std::size_t>(i)];
            // A drop, a reconnection and frames on the new connection.
            if (!eventually([&] { return probe.closes >= 1 && probe.frames >= 30; }, 10s)) ++faults;
            switch (probe.ending) {
                case Ending::close:
                    if (zumavo_ws_sdk_close(probe.handle) != ZUMAVO_WS_SDK_OK) ++faults;
                    probe.finished = true;
                    zumavo_ws_sdk_release(probe.handle);
                    break;
                case Ending::release:
                    zumavo_ws_sdk_release(probe.handle);
                    probe.finished = true;
                    break;
                case Ending::close_in_callback:
                case Ending::release_in_callback:
                    probe.stop_in_callback = true;
                    // Frames come while connected; a drop may come first.
                    if (!eventually([&] { return probe.finished.load(); }, 10s)) ++faults;
                    if (probe.ending == Ending::close_in_callback) zumavo_ws_sdk_release(probe.handle);
                    break;
            }
        }
    };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) workers.emplace_back(run, t * per_thread);
    for (auto& worker : workers) worker.join();
    std::this_thread::sleep_for(50ms);

    EXPECT_EQ(faults, 0);
    for (std::size_t i = 0; i < probes.size(); ++i) {
        const Probe& probe = *probes[i];
        EXPECT_EQ(probe.late_calls, 0) << "handle " << i << ", ending " << static_cast<int>(probe.ending);
        if (probe.ending == Ending::close_in_callback || probe.ending == Ending::release_in_callback) {
            EXPECT_EQ(probe.status_in_callback, ZUMAVO_WS_SDK_OK) << "handle " << i;
        }
    }
}

// A frame never waits for other links' traffic, nor does an open: with 200
// handles streaming at 240 Hz (on one I/O thread, or two once the first is
// busy), one more opens within
// 50 ms and nine in ten of its frames arrive within 20 ms of the service's
// stamp. The bounds sit above what a thread that runs each ready handler at
// once needs, and below what the library gave when its I/O thread paused a
// little for every few busy links, so such a pause fails the test.
// The sanitizers' own cost per frame is more than two cores give 48,000
// frames a second, and so is Wine's for its sockets: the plain Linux build only.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(_WIN32)
TEST(ManyHandles, AFrameAndAnOpenDoNotWaitBehindOtherLinksTraffic) {
    PoseService service{{"--rate", "240"}};
    struct Busy {
        test_support::Handle handle = make_handle(false);
        std::atomic<int> frames{0};
        static void on_pose(const QuatMsg*, void* user) { ++static_cast<Busy*>(user)->frames; }
    };
    std::vector<std::unique_ptr<Busy>> busy;
    for (int i = 0; i < 200; ++i) {
        busy.push_back(std::make_unique<Busy>());
        zumavo_ws_sdk_set_pose_msg_callback(busy.back()->handle.get(), busy.back().get(), Busy::on_pose);
        ASSERT_EQ(open_local(busy.back()->handle.get(), service.port()), ZUMAVO_WS_SDK_OK) << "handle " << i;
    }
    ASSERT_TRUE(eventually(
        [&] { return std::all_of(busy.begin(), busy.end(), [](const auto& b) { return b->frames >= 24; }); },
        20s));

    struct Ages {
        std::mutex mutex;
        std::vector<std::int64_t> ms;
        static void on_pose(const QuatMsg* msg, void* user) {
            const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch());
            auto* self = static_cast<Ages*>(user);
            const std::lock_guard lock{self->mutex};
            self->ms.push_back(now.count() - static_cast<std::int64_t>(msg->timestamp_ms));
        }
    } ages;
    const test_support::Handle late = make_handle(false);
    zumavo_ws_sdk_set_pose_msg_callback(late.get(), &ages, Ages::on_pose);
    const auto opening = std::chrono::steady_clock::now();
    ASSERT_EQ(open_local(late.get(), service.port()), ZUMAVO_WS_SDK_OK);
    const auto open_took = std::chrono::steady_clock::now() - opening;
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(zumavo_ws_sdk_close(late.get()), ZUMAVO_WS_SDK_OK);

    EXPECT_LT(open_took, 50ms) << std::chrono::duration_cast<std::chrono::milliseconds>(open_took).count()
                               << " ms to open beside 200 streams";
    std::vector<std::int64_t> sorted = ages.ms;  // no callback runs after close
    ASSERT_GE(sorted.size(), 120u);
    std::sort(sorted.begin(), sorted.end());
    const std::int64_t p90 = sorted[sorted.size() * 9 / 10];
    EXPECT_LE(p90, 20) << "frame age p50 " << sorted[sorted.size() / 2] << " ms, p90 " << p90 << " ms";
}
#endif

}  // namespace
