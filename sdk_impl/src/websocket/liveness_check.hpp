// Whether a connection still lives, judged from what it received: a ping after
// a stretch of silence, the end after a longer one. Plain and clock-free: the
// owner tells it what arrived and asks it, with the time, at a steady pace.
#pragma once

#include <chrono>
#include <cstdint>

namespace zumavo_sdk {

class LivenessCheck {
public:
    using Clock = std::chrono::steady_clock;
    enum class Verdict { alive, ping, dead };

    LivenessCheck(Clock::duration ping_after, Clock::duration dead_after) noexcept
        : ping_after_(ping_after), dead_after_(dead_after) {}

    // The connection opened at now; it has been silent since.
    void start(Clock::time_point now) noexcept {
        heard_at_ = now;
        heard_at_last_check_ = heard_;
        pinged_ = false;
    }

    // Something arrived. Only a counter: this is on the frame path.
    void heard() noexcept { ++heard_; }

    // What to do at now. Silence counts from the check that first saw the
    // latest arrival, so with checks every period it is measured in whole periods.
    Verdict check(Clock::time_point now) noexcept {
        if (heard_ != heard_at_last_check_) {
            heard_at_last_check_ = heard_;
            heard_at_ = now;
            pinged_ = false;
            return Verdict::alive;
        }
        const auto silent = now - heard_at_;
        if (silent >= dead_after_) return Verdict::dead;
        if (silent >= ping_after_ && !pinged_) {
            pinged_ = true;  // one ping per silence: its answer counts as arrival
            return Verdict::ping;
        }
        return Verdict::alive;
    }

private:
    Clock::duration ping_after_;
    Clock::duration dead_after_;
    Clock::time_point heard_at_{};
    std::uint64_t heard_ = 0;
    std::uint64_t heard_at_last_check_ = 0;
    bool pinged_ = false;
};

}  // namespace zumavo_sdk
