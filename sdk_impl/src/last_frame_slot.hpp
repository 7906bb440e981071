// The latest pose frame, written by the I/O thread and copied out by any thread.
#pragma once

#include <zumavo_ws_sdk.h>

#include <mutex>

namespace zumavo_sdk {

// A 408-byte copy under a mutex that is held for nothing else: the writer and a
// reader never wait for more than one copy, and nothing allocates.
class LastFrameSlot {
public:
    void store(const QuatMsg& frame) noexcept {
        const std::lock_guard lock{mutex_};
        frame_ = frame;
        has_frame_ = true;
    }

    // False when no frame was stored since the last clear().
    bool load(QuatMsg& out) const noexcept {
        const std::lock_guard lock{mutex_};
        if (!has_frame_) return false;
        out = frame_;
        return true;
    }

    void clear() noexcept {
        const std::lock_guard lock{mutex_};
        has_frame_ = false;
    }

private:
    mutable std::mutex mutex_;
    QuatMsg frame_{};
    bool has_frame_ = false;
};

}  // namespace zumavo_sdk
