// The latest pose frame, written by the I/O thread and copied out by any thread,
// with the count of frames and the time the last one arrived.
#pragma once

#include <zumavo_ws_sdk.h>

#include <cstdint>
#include <mutex>

namespace zumavo_sdk {

// A 408-byte copy under a mutex that is held for nothing else: the writer and a
// reader never wait for more than one copy, and nothing allocates.
class LastFrameSlot {
public:
    struct Arrivals {
        std::uint64_t frames = 0;   // stored since the last clear()
        std::uint64_t last_ns = 0;  // the steady clock at the last store(); 0 before any
    };

    void store(const QuatMsg& frame, std::uint64_t arrival_ns) noexcept {
        const std::lock_guard lock{mutex_};
        frame_ = frame;
        has_frame_ = true;
        ++arrivals_.frames;
        arrivals_.last_ns = arrival_ns;
    }

    // False when no frame was stored since the last clear().
    bool load(QuatMsg& out) const noexcept {
        const std::lock_guard lock{mutex_};
        if (!has_frame_) return false;
        out = frame_;
        return true;
    }

    Arrivals arrivals() const noexcept {
        const std::lock_guard lock{mutex_};
        return arrivals_;
    }

    void clear() noexcept {
        const std::lock_guard lock{mutex_};
        has_frame_ = false;
        arrivals_ = {};
    }

private:
    mutable std::mutex mutex_;
    QuatMsg frame_{};
    bool has_frame_ = false;
    Arrivals arrivals_;
};

}  // namespace zumavo_sdk
