// The delays between reconnection attempts: "equal jitter" over a doubling
// step, and a reset only after a connection that lasted.
//
// Attempt n after a lost link (n = 0, 1, 2, ...) waits a delay drawn uniformly
// from [step_n / 2, step_n], where step_n = min(first_step * 2^n, max_step).
// Failed attempts and short-lived connections both move n on; n returns to 0
// only when a connection has stayed up for reset_after. So a service whose
// connections are lost as soon as it accepts them meets ever longer waits, not
// a storm, and clients whose links are lost together spread out instead of
// coming back together.
//
// Plain and clock-free: the owner passes the times, and the random source is
// injected so that the draws can be chosen in tests.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <utility>

namespace zumavo_sdk {

class ReconnectBackoff {
public:
    using Clock = std::chrono::steady_clock;
    using milliseconds = std::chrono::milliseconds;
    // A delay drawn uniformly from [low, high].
    using Draw = std::function<milliseconds(milliseconds low, milliseconds high)>;

    ReconnectBackoff(milliseconds first_step, milliseconds max_step, Clock::duration reset_after,
                     Draw draw = random_draw())
        : first_step_(first_step), max_step_(max_step), reset_after_(reset_after), draw_(std::move(draw)) {}

    // The delay before the next attempt; the attempt after it gets the next step.
    milliseconds next_delay() {
        const milliseconds step = step_;
        step_ = std::min(step_ * 2, max_step_);
        return draw_(step / 2, step);
    }

    // A connection was established at now.
    void connected(Clock::time_point now) noexcept { connected_at_ = now; }

    // That connection ended at now: the steps start again if it lasted reset_after.
    void disconnected(Clock::time_point now) noexcept {
        if (connected_at_ && now - *connected_at_ >= reset_after_) step_ = first_step_;
        connected_at_.reset();
    }

    // Draws from a generator seeded apart for every backoff, so that clients
    // do not share a sequence.
    static Draw random_draw() {
        return [generator = std::minstd_rand{std::random_device{}()}](milliseconds low, milliseconds high) mutable {
            return milliseconds{std::uniform_int_distribution<milliseconds::rep>{low.count(), high.count()}(generator)};
        };
    }

private:
    milliseconds first_step_;
    milliseconds max_step_;
    Clock::duration reset_after_;
    Draw draw_;
    milliseconds step_{first_step_};
    std::optional<Clock::time_point> connected_at_;
};

}  // namespace zumavo_sdk
