// The open link's estimate of the service's clock as the handle's callers
// read it: written by the I/O thread about twice a second (and cleared when a
// link opens or is lost), copied out by any thread. Its lock is held only for
// a copy of a few bytes and never while a callback runs, so a pose callback
// may read it.
#pragma once

#include "link/service_clock.hpp"

#include <mutex>

namespace zumavo_sdk {

class ClockSlot {
public:
    void set(const ClockEstimate& estimate) noexcept {
        const std::lock_guard held{mutex_};
        estimate_ = estimate;
    }

    // A new link, or none: nothing is known of its clock.
    void clear() noexcept { set({}); }

    ClockEstimate get() const noexcept {
        const std::lock_guard held{mutex_};
        return estimate_;
    }

private:
    mutable std::mutex mutex_;
    ClockEstimate estimate_;
};

}  // namespace zumavo_sdk
