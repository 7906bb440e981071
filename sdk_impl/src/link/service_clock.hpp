// One link's estimate of the service's wall clock, from what any RFC 6455
// server does: it answers our pings, and it stamps its frames.
//
// A frame that left the service as soon as it was stamped arrives after the
// one-way delay d: arrival (our wall clock) - stamp = d - offset, where offset
// is the service's wall clock minus ours. The smallest d over the window is
// taken as half the smallest round trip, and the frame with the smallest
// arrival - stamp as one that met it, so
//     offset = smallest round trip / 2 - min(arrival - stamp),
// within half the round trip (all of d could be on either path) and the
// stamp's 1 ms step. A service that holds frames back before sending them,
// or paths of unequal delay, shift the estimate in ways this cannot see.
//
// Plain and clock-free: the link tells it the times. The frame path costs a
// compare and a store (and a check of the stamp's range).
#pragma once

#include "link/windowed_minimum.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace zumavo_sdk {

struct ClockEstimate {
    std::int64_t round_trip_ns = 0;     // the smallest in the window
    std::int64_t offset_ns = 0;         // the service's wall clock minus ours
    std::int64_t uncertainty_ns = 0;    // half the round trip and the stamp's step
    bool ready = false;                 // enough pongs and frames for the above
};

class ServiceClock {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t buckets = 30;
    static constexpr int pongs_before_ready = 3;
    static constexpr Clock::duration frames_before_ready = std::chrono::seconds{1};
    static constexpr std::int64_t stamp_step_ns = 1'000'000;  // the stamp counts milliseconds

    // window: how far back the minima look, in buckets of window / buckets.
    explicit ServiceClock(Clock::duration window) noexcept : bucket_(window / buckets) {}

    void start(Clock::time_point now) noexcept { bucket_started_ = now; }

    // A frame stamped stamp_ms (the service's wall clock) whose bytes arrived
    // at arrival_wall_ns on ours. A stamp beyond the year 2262 cannot be in
    // nanoseconds: ignored.
    void frame_stamped(std::int64_t arrival_wall_ns, std::uint64_t stamp_ms) noexcept {
        if (stamp_ms > max_stamp_ms) return;
        delays_.add(arrival_wall_ns - static_cast<std::int64_t>(stamp_ms) * 1'000'000);
    }

    // A pong answered one of our pings after round_trip.
    void round_trip(Clock::duration round_trip) noexcept {
        round_trips_.add(std::chrono::duration_cast<std::chrono::nanoseconds>(round_trip).count());
        ++pongs_;
    }

    // Moves the window on to now: every whole bucket since the last call.
    // The frames count from the first call that finds one, not from the
    // frame itself, which keeps the frame path to its compare and store.
    void advance(Clock::time_point now) noexcept {
        if (!framed_ && delays_.minimum()) {
            framed_ = true;
            first_frame_at_ = now;
        }
        for (std::size_t moved = 0; now - bucket_started_ >= bucket_; ++moved) {
            if (moved == buckets) {  // a whole window passed: nothing of it is left
                bucket_started_ = now;
                break;
            }
            round_trips_.advance();
            delays_.advance();
            bucket_started_ += bucket_;
        }
    }

    ClockEstimate estimate(Clock::time_point now) const noexcept {
        const std::optional<std::int64_t> round_trip = round_trips_.minimum();
        const std::optional<std::int64_t> delay = delays_.minimum();
        if (!round_trip || !delay) return {};
        ClockEstimate out;
        out.round_trip_ns = *round_trip;
        out.offset_ns = *round_trip / 2 - *delay;
        out.uncertainty_ns = *round_trip / 2 + stamp_step_ns;
        out.ready = pongs_ >= pongs_before_ready && framed_ && now - first_frame_at_ >= frames_before_ready;
        return out;
    }

private:
    static constexpr std::uint64_t max_stamp_ms = 9'000'000'000'000;  // 9e18 ns: far from overflow

    Clock::duration bucket_;
    Clock::time_point bucket_started_{};
    WindowedMinimum<buckets> round_trips_;
    WindowedMinimum<buckets> delays_;  // arrival on our wall clock - stamp, ns
    std::uint64_t pongs_ = 0;
    bool framed_ = false;
    Clock::time_point first_frame_at_{};
};

}  // namespace zumavo_sdk
