// close and release: their statuses, and that no callback runs once they have
// returned, also when they are called from inside a callback.
#include <callback_recorder.hpp>
#include <eventually.hpp>
#include <pose_service_process.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using test_support::CallbackRecorder;
using test_support::make_handle;
using test_support::open_local;
using test_support::PoseService;

TEST(Close, ReturnsZeroOnceThenNotOpen) {
    PoseService service{{"--rate", "200"}};
    CallbackRecorder recorder;
    auto handle = make_handle(true);
    recorder.attach(handle.get());
    EXPECT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_E_NOT_OPEN);
    ASSERT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);
    ASSERT_TRUE(recorder.wait_for_frames(3, 5s));
    EXPECT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_OK);
    EXPECT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_E_NOT_OPEN);
    // A requested close is not an unexpected one, and the service saw a close frame.
    EXPECT_EQ(recorder.close_count(), 0u);
    EXPECT_EQ(test_support::count_of(service.stop_and_log(), "connection lost"), 0u);
}

TEST(Close, NullHandleIsAnArgumentErrorAndReleaseAcceptsNull) {
    EXPECT_EQ(zumavo_ws_sdk_close(nullptr), ZUMAVO_WS_SDK_E_ARGUMENT);
    EXPECT_EQ(zumavo_ws_sdk_set_pose_msg_callback(nullptr, nullptr, nullptr),
              ZUMAVO_WS_SDK_E_ARGUMENT);
    EXPECT_EQ(zumavo_ws_sdk_set_exception_close_callback(nullptr, nullptr, nullptr),
              ZUMAVO_WS_SDK_E_ARGUMENT);
    zumavo_ws_sdk_release(nullptr);
}

// Between a loss and the next connection the handle still counts as open.
TEST(Close, WhileReconnectingReturnsZero) {
    PoseService service{{"--rate", "500", "--frames", "2", "--end", "drop"}};
    CallbackRecorder recorder;
    auto handle = make_handle(true);
    recorder.attach(handle.get());
    ASSERT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);
    ASSERT_TRUE(recorder.wait_for_closes(1, 10s));
    EXPECT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_OK);
    EXPECT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_E_NOT_OPEN);
}

// Observes a handle from its callbacks: any callback after `finished` was set
// is a fault.
struct LateCallbackProbe {
    std::atomic<bool> finished{false};
    std::atomic<int> late_calls{0};
    std::atomic<int> frames{0};

    static void on_pose(const QuatMsg*, void* user) {
        auto* self = static_cast<LateCallbackProbe*>(user);
        if (self->finished) ++self->late_calls;
        ++self->frames;
    }
    static void on_close(void* user) {
        auto* self = static_cast<LateCallbackProbe*>(user);
        if (self->finished) ++self->late_calls;
    }
    void attach(void* handle) {
        zumavo_ws_sdk_set_pose_msg_callback(handle, this, on_pose);
        zumavo_ws_sdk_set_exception_close_callback(handle, this, on_close);
    }
    bool wait_for_frames(int n, std::chrono::milliseconds timeout) const {
        return test_support::eventually([&] { return frames >= n; }, timeout);
    }
};

// Repeated, since the fault would be a race between the I/O thread and the caller.
TEST(Release, DuringFloodNoCallbackAfterItReturns) {
    PoseService service{{"--flood"}};
    for (int round = 0; round < 5; ++round) {
        LateCallbackProbe probe;
        void* handle = zumavo_ws_sdk_new(COORDINATE_SPACE_SERVICE, true);
        ASSERT_NE(handle, nullptr);
        probe.attach(handle);
        ASSERT_EQ(open_local(handle, service.port()), ZUMAVO_WS_SDK_OK);
        ASSERT_TRUE(probe.wait_for_frames(100, 5s));
        zumavo_ws_sdk_release(handle);
        probe.finished = true;
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(probe.late_calls, 0) << "round " << round;
    }
}

TEST(Close, DuringFloodNoCallbackAfterItReturns) {
    PoseService service{{"--flood"}};
    LateCallbackProbe probe;
    auto handle = make_handle(true);
    probe.attach(handle.get());
    for (int round = 0; round < 3; ++round) {
        probe.finished = false;
        ASSERT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);
        ASSERT_TRUE(probe.wait_for_frames(probe.frames + 100, 5s));
        ASSERT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_OK);
        probe.finished = true;
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(probe.late_calls, 0) << "round " << round;
    }
}

// A callback that closes or releases its own handle.
struct SelfStoppingCallback {
    void* handle = nullptr;
    bool release_instead = false;
    std::atomic<int> frames{0};
    std::atomic<int> frames_after_stop{0};
    std::atomic<int> closes{0};
    std::atomic<int> status_from_callback{1};
    std::atomic<bool> stopped{false};

    static void on_pose(const QuatMsg*, void* user) {
        auto* self = static_cast<SelfStoppingCallback*>(user);
        if (self->stopped) {
            ++self->frames_after_stop;
            return;
        }
        if (++self->frames < 5) return;
        if (self->release_instead) {
            zumavo_ws_sdk_release(self->handle);
            self->status_from_callback = 0;
        } else {
            self->status_from_callback = zumavo_ws_sdk_close(self->handle);
        }
        self->stopped = true;
    }
    static void on_close(void* user) { ++static_cast<SelfStoppingCallback*>(user)->closes; }

    bool wait_until_stopped(std::chrono::milliseconds timeout) const {
        return test_support::eventually([&] { return stopped.load(); }, timeout);
    }
};

TEST(CloseFromCallback, ReturnsZeroEndsDeliveryAndHandleCanReopen) {
    PoseService service{{"--flood"}};
    SelfStoppingCallback callback;
    auto handle = make_handle(true);
    callback.handle = handle.get();
    zumavo_ws_sdk_set_pose_msg_callback(handle.get(), &callback, SelfStoppingCallback::on_pose);
    zumavo_ws_sdk_set_exception_close_callback(handle.get(), &callback,
                                               SelfStoppingCallback::on_close);
    ASSERT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);
    ASSERT_TRUE(callback.wait_until_stopped(5s));
    EXPECT_EQ(callback.status_from_callback, ZUMAVO_WS_SDK_OK);
    // Closed already: the caller's close finds nothing open, and waits for the thread.
    EXPECT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_E_NOT_OPEN);
    EXPECT_EQ(callback.frames_after_stop, 0);
    EXPECT_EQ(callback.closes, 0);

    callback.stopped = false;
    callback.frames = 0;
    ASSERT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);
    ASSERT_TRUE(callback.wait_until_stopped(5s));
}

TEST(ReleaseFromCallback, FreesTheHandleAfterTheCallbackWithoutDeadlock) {
    PoseService service{{"--flood"}};
    SelfStoppingCallback callback;
    callback.release_instead = true;
    callback.handle = zumavo_ws_sdk_new(COORDINATE_SPACE_SERVICE, true);
    ASSERT_NE(callback.handle, nullptr);
    zumavo_ws_sdk_set_pose_msg_callback(callback.handle, &callback, SelfStoppingCallback::on_pose);
    zumavo_ws_sdk_set_exception_close_callback(callback.handle, &callback,
                                               SelfStoppingCallback::on_close);
    ASSERT_EQ(open_local(callback.handle, service.port()), ZUMAVO_WS_SDK_OK);
    ASSERT_TRUE(callback.wait_until_stopped(5s));
    // The handle is freed on its own thread right after the callback; give that
    // thread a moment so that the process does not end under it (the sanitizer
    // builds check the free).
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(callback.frames_after_stop, 0);
    EXPECT_EQ(callback.closes, 0);
}

// Close callback of a reconnecting handle that closes it: reconnection stops.
struct ClosingCloseCallback {
    void* handle = nullptr;
    std::atomic<int> closes{0};
    std::atomic<int> close_status{1};
    std::atomic<int> open_status{1};
    static void on_close(void* user) {
        auto* self = static_cast<ClosingCloseCallback*>(user);
        // open would have to wait for this very thread.
        self->open_status = zumavo_ws_sdk_open_with_host(self->handle, "127.0.0.1", 1, "a", 1, 0);
        self->close_status = zumavo_ws_sdk_close(self->handle);
        ++self->closes;
    }
};

TEST(CloseFromCallback, InCloseCallbackStopsReconnection) {
    PoseService service{{"--rate", "500", "--frames", "3", "--end", "drop"}};
    ClosingCloseCallback callback;
    auto handle = make_handle(true);
    callback.handle = handle.get();
    zumavo_ws_sdk_set_exception_close_callback(handle.get(), &callback,
                                               ClosingCloseCallback::on_close);
    ASSERT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);
    test_support::eventually([&] { return callback.closes != 0; }, 10s);
    ASSERT_EQ(callback.closes, 1);
    EXPECT_EQ(callback.open_status, ZUMAVO_WS_SDK_E_NOT_SUPPORTED);
    EXPECT_EQ(callback.close_status, ZUMAVO_WS_SDK_OK);
    EXPECT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_E_NOT_OPEN);
    // No reconnection happened: the service saw one connection.
    EXPECT_EQ(test_support::count_of(service.stop_and_log(), " from "), 1u);
}

}  // namespace
