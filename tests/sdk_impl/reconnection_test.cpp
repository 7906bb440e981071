// Reconnection against a real pose_service that ends every connection: how
// many connections a window holds, how long each wait lasts, and that the
// waits start short again after a connection that lasted.
//
// The rule: attempt n after a drop waits a delay drawn from [s/2, s], with
// s = min(200 ms * 2^n, 2 s); n goes back to 0 only after a connection that
// stayed up for 2 s.
#include <pose_service_process.hpp>

#include <wire/protocol.hpp>
#include <zumavo_ws_sdk.h>

#include <callback_recorder.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::make_handle;
using test_support::open_local;
using test_support::PoseService;
using Clock = std::chrono::steady_clock;
using milliseconds = std::chrono::milliseconds;

// When each close callback ran, and when each connection's first frame came.
class Timeline {
public:
    void attach(void* handle) {
        zumavo_ws_sdk_set_pose_msg_callback(handle, this, &Timeline::on_pose);
        zumavo_ws_sdk_set_exception_close_callback(handle, this, &Timeline::on_close);
    }

    bool wait_for_closes(std::size_t count, milliseconds timeout) {
        std::unique_lock lock{mutex_};
        return changed_.wait_for(lock, timeout, [&] { return closes_.size() >= count; });
    }
    bool wait_for_first_frames(std::size_t count, milliseconds timeout) {
        std::unique_lock lock{mutex_};
        return changed_.wait_for(lock, timeout, [&] { return first_frames_.size() >= count; });
    }

    std::vector<Clock::time_point> closes() const {
        const std::lock_guard lock{mutex_};
        return closes_;
    }
    std::vector<Clock::time_point> first_frames() const {
        const std::lock_guard lock{mutex_};
        return first_frames_;
    }

private:
    static void on_pose(const QuatMsg* msg, void* user) {
        if (wire::frame_sequence(*msg) == 1) static_cast<Timeline*>(user)->record(&Timeline::first_frames_);
    }
    static void on_close(void* user) { static_cast<Timeline*>(user)->record(&Timeline::closes_); }

    void record(std::vector<Clock::time_point> Timeline::*events) {
        {
            const std::lock_guard lock{mutex_};
            (this->*events).push_back(Clock::now());
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Clock::time_point> closes_;
    std::vector<Clock::time_point> first_frames_;
};

milliseconds between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<milliseconds>(to - from);
}

// The step of attempt n.
milliseconds step(std::size_t n) { return std::min<milliseconds>(200ms * (1 << std::min<std::size_t>(n, 4)), 2s); }

// Every connection is accepted and dropped at once, so each drop is followed
// by the next attempt's delay. Within 6 s of the open the rule allows at most
// 9 connections (at 0, 0.1, 0.3, 0.7, 1.5, 2.5, 3.5, 4.5 and 5.5 s with the
// shortest delays) and at least 6 (0, 0.2, 0.6, 1.4, 3.0, 5.0 s with the
// longest); the old fixed 100 ms made about 50.
TEST(Reconnection, AServiceThatDropsAtOnceGetsFewerAndFewerAttempts) {
    PoseService service{{"--frames", "0", "--end", "drop"}};
    Timeline timeline;
    auto handle = make_handle(true);
    timeline.attach(handle.get());
    const auto opened = Clock::now();
    ASSERT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);
    std::this_thread::sleep_until(opened + 6s);
    EXPECT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_OK);
    const auto closes = timeline.closes();

    const std::size_t connections = test_support::count_of(service.stop_and_log(), " from ");
    RecordProperty("connections_in_6_s", static_cast<int>(connections));
    EXPECT_LE(connections, 9u);
    EXPECT_GE(connections, 5u) << "one fewer than the rule's least, for a slow machine";

    // From one drop to the next: the delay, then a connection's short life.
    // Never below the range; above it by at most what a loaded machine adds.
    ASSERT_GE(closes.size(), 4u);
    for (std::size_t n = 0; n + 1 < closes.size(); ++n) {
        const milliseconds gap = between(closes[n], closes[n + 1]);
        RecordProperty("drop_to_drop_ms_" + std::to_string(n), static_cast<int>(gap.count()));
        EXPECT_GE(gap, step(n) / 2) << "delay " << n;
        EXPECT_LE(gap, step(n) + 400ms) << "delay " << n;
    }
}

// Each connection lasts 2.5 s (50 frames at 20 per second), longer than the
// 2 s after which the steps start again: every reconnection comes after a
// first delay of 100 to 200 ms. Without the reset the fourth would wait at
// least 800 ms.
TEST(Reconnection, WaitsStartShortAgainAfterAConnectionThatLasted) {
    PoseService service{{"--rate", "20", "--frames", "50", "--end", "drop"}};
    Timeline timeline;
    auto handle = make_handle(true);
    timeline.attach(handle.get());
    ASSERT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);
    ASSERT_TRUE(timeline.wait_for_first_frames(5, 20s));
    EXPECT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_OK);

    const auto closes = timeline.closes();
    const auto first_frames = timeline.first_frames();
    ASSERT_GE(closes.size(), 4u);
    for (std::size_t n = 0; n < 4; ++n) {
        // The delay, the connection and the service's first frame.
        const milliseconds gap = between(closes[n], first_frames[n + 1]);
        RecordProperty("drop_to_first_frame_ms_" + std::to_string(n), static_cast<int>(gap.count()));
        EXPECT_GE(gap, 100ms) << "reconnection " << n;
        EXPECT_LT(gap, 700ms) << "reconnection " << n;
    }
}

}  // namespace
