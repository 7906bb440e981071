// The delays between reconnection attempts: doubling from a first delay up to a ceiling.
#pragma once

#include <algorithm>
#include <chrono>

namespace zumavo_sdk {

class ReconnectBackoff {
public:
    ReconnectBackoff(std::chrono::milliseconds initial, std::chrono::milliseconds ceiling)
        : initial_(initial), ceiling_(ceiling), next_(initial) {}

    // The delay before the next attempt; the one after is twice as long, up to the ceiling.
    std::chrono::milliseconds next_delay() {
        const auto delay = next_;
        next_ = std::min(next_ * 2, ceiling_);
        return delay;
    }

    // A connection was established: the next drop starts from the first delay again.
    void reset() { next_ = initial_; }

private:
    std::chrono::milliseconds initial_;
    std::chrono::milliseconds ceiling_;
    std::chrono::milliseconds next_;
};

}  // namespace zumavo_sdk
