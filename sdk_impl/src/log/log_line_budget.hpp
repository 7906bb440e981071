// How many diagnostic lines a handle may write: a token bucket. A burst of up
// to `burst` lines passes at once, then one line per `refill`; the lines in
// between are counted, and the next line that passes is preceded by a summary
// of how many were dropped. A reconnect storm or a flood of bad frames thus
// costs a bounded number of lines per second. Plain and clock-free.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace zumavo_sdk {

class LineBudget {
public:
    using Clock = std::chrono::steady_clock;

    explicit LineBudget(std::uint32_t burst = 40,
                        Clock::duration refill = std::chrono::milliseconds{200}) noexcept
        : burst_(burst), refill_(refill), tokens_(burst) {}

    // Whether a line may be written at now; a refused line is counted as dropped.
    bool take(Clock::time_point now) noexcept {
        if (!started_) {
            started_ = true;
            refilled_at_ = now;
        }
        if (tokens_ < burst_ && now - refilled_at_ >= refill_) {
            const auto earned = (now - refilled_at_) / refill_;
            tokens_ = static_cast<std::uint32_t>(
                std::min<std::int64_t>(burst_, tokens_ + static_cast<std::int64_t>(earned)));
            refilled_at_ += earned * refill_;
        }
        if (tokens_ == burst_) refilled_at_ = now;  // a full bucket earns nothing while it waits
        if (tokens_ == 0) {
            ++dropped_;
            return false;
        }
        --tokens_;
        return true;
    }

    // The lines dropped since the last call.
    std::uint64_t take_dropped() noexcept {
        const auto dropped = dropped_;
        dropped_ = 0;
        return dropped;
    }

private:
    std::uint32_t burst_;
    Clock::duration refill_;
    std::uint32_t tokens_;
    Clock::time_point refilled_at_{};
    bool started_ = false;
    std::uint64_t dropped_ = 0;
};

}  // namespace zumavo_sdk
