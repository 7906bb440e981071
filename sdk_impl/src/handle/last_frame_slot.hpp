// The latest pose frame, written by the I/O thread and copied out by any thread,
// with the count of frames and the time the last one arrived.
#pragma once

#include <zumavo_ws_sdk.h>

#include <cstdint>

namespace zumavo_sdk {

// Guarded by its owner's lock, held for every call: the handle keeps it under
// its callback door's lock (callback_door.hpp), which the frame path takes
// anyway, so that a frame costs one lock, not two. A store is a 408-byte
// copy, so a reader never waits for more than that and a callback choice, and
// nothing allocates.
class LastFrameSlot {
public:
    struct Arrivals {
        std::uint64_t frames = 0;   // stored since the last clear()
        std::uint64_t last_ns = 0;  // the steady clock at the last store(); 0 before any
    };

    void store(const QuatMsg& frame, std::uint64_t arrival_ns) noexcept {
        frame_ = frame;
        has_frame_ = true;
        ++arrivals_.frames;
        arrivals_.last_ns = arrival_ns;
    }

    // False when no frame was stored since the last clear().
    bool load(QuatMsg& out) const noexcept {
        if (!has_frame_) return false;
        out = frame_;
        return true;
    }

    Arrivals arrivals() const noexcept {
        return arrivals_;
    }

    void clear() noexcept {
        has_frame_ = false;
        arrivals_ = {};
    }

private:
    QuatMsg frame_{};
    bool has_frame_ = false;
    Arrivals arrivals_;
};

}  // namespace zumavo_sdk
