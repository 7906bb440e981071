// A pose callback that blocks: once `stall` is set, its next call holds the
// I/O thread it runs on until `release` is set (`stalled` says it is there).
// The other calls return at once. Install with
// zumavo_ws_sdk_set_pose_msg_callback(handle, &staller, StallingCallback::on_pose).
#pragma once

#include <zumavo_ws_sdk.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace test_support {

struct StallingCallback {
    std::atomic<bool> stall{false};
    std::atomic<bool> stalled{false};
    std::atomic<bool> release{false};

    static void on_pose(const QuatMsg*, void* user) {
        auto* self = static_cast<StallingCallback*>(user);
        if (!self->stall || self->stalled.exchange(true)) return;
        while (!self->release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

}  // namespace test_support
