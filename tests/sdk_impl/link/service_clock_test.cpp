// The estimate of the service's clock with times given by the test: its sign,
// when it becomes ready, and a window that forgets what is older than 30 s.
#include "link/service_clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace {

using namespace std::chrono_literals;
using zumavo_sdk::ClockEstimate;
using zumavo_sdk::ServiceClock;
using Clock = ServiceClock::Clock;

constexpr std::int64_t ms = 1'000'000;
constexpr std::int64_t our_wall_at_start_ns = 1'800'000'000'000 * ms;

// A service whose clock is offset_ms ahead of ours, reached over a path of
// one_way_ms each way, stamping a frame every 10 ms from start for lasting,
// and answering a ping every second.
struct StampedRun {
    ServiceClock clock{30s};
    Clock::time_point start = Clock::time_point{} + 1h;
    Clock::time_point now = start;

    void frames_and_pings(Clock::duration lasting, std::int64_t offset_ms, std::int64_t one_way_ms) {
        clock.start(start);
        const auto until = now + lasting;
        for (int tick = 0; now < until; ++tick, now += 10ms) {
            const std::int64_t our_wall_ns = our_wall_at_start_ns + (now - start).count();
            const std::int64_t stamp_ms = (our_wall_ns - one_way_ms * ms) / ms + offset_ms;
            clock.frame_stamped(our_wall_ns, static_cast<std::uint64_t>(stamp_ms));
            if (tick % 100 == 0) clock.round_trip(std::chrono::milliseconds{2 * one_way_ms});
            if (tick % 50 == 0) clock.advance(now);
        }
    }
};

TEST(ServiceClock, FindsTheServicesClockAheadOrBehindWithinItsUncertainty) {
    for (const std::int64_t offset_ms : {-5000, 0, 3700}) {
        for (const std::int64_t one_way_ms : {0, 10, 40}) {
            StampedRun run;
            run.frames_and_pings(4s, offset_ms, one_way_ms);
            const ClockEstimate estimate = run.clock.estimate(run.now);
            ASSERT_TRUE(estimate.ready) << offset_ms << " ms, " << one_way_ms << " ms each way";
            EXPECT_EQ(estimate.round_trip_ns, 2 * one_way_ms * ms);
            EXPECT_NEAR(static_cast<double>(estimate.offset_ns), static_cast<double>(offset_ms * ms),
                        static_cast<double>(estimate.uncertainty_ns))
                << offset_ms << " ms, " << one_way_ms << " ms each way";
        }
    }
}

TEST(ServiceClock, IsReadyAfterThreePongsAndASecondOfFrames) {
    const auto start = Clock::time_point{} + 1h;
    for (const int pongs : {2, 3}) {
        ServiceClock clock{30s};
        clock.start(start);
        for (int i = 0; i < pongs; ++i) clock.round_trip(1ms);
        clock.advance(start);
        EXPECT_FALSE(clock.estimate(start + 2s).ready) << pongs << " pongs, no frame";
        clock.frame_stamped(our_wall_at_start_ns, our_wall_at_start_ns / ms);
        clock.advance(start + 500ms);  // the check that finds the first frame: they count from it
        EXPECT_FALSE(clock.estimate(start + 1499ms).ready) << "frames for less than a second";
        EXPECT_EQ(clock.estimate(start + 1500ms).ready, pongs == 3) << pongs << " pongs";
    }
}

// A short round trip (a quiet network) stays for 30 s, then the window holds
// only the longer ones that followed; a stamp no nanosecond count can hold is ignored.
TEST(ServiceClock, ForgetsWhatLeftTheWindow) {
    ServiceClock clock{30s};
    auto now = Clock::time_point{} + 1h;
    clock.start(now);
    clock.round_trip(2ms);
    clock.frame_stamped(our_wall_at_start_ns, our_wall_at_start_ns / ms);
    clock.frame_stamped(our_wall_at_start_ns, UINT64_MAX);
    for (int second = 1; second <= 31; ++second) {
        now += 1s;
        clock.advance(now);
        clock.round_trip(20ms);
        clock.frame_stamped(our_wall_at_start_ns + second * 1000 * ms, our_wall_at_start_ns / ms + second * 1000 - 5);
        if (second == 29) {
            EXPECT_EQ(clock.estimate(now).round_trip_ns, 2 * ms) << "still in the window";
        }
    }
    const ClockEstimate late = clock.estimate(now);
    EXPECT_EQ(late.round_trip_ns, 20 * ms);
    EXPECT_EQ(late.offset_ns, 10 * ms - 5 * ms);
}

}  // namespace
