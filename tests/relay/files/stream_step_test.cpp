// The BVH's Frame Time without --fps: the stream's own rate, whatever its
// clock's resolution, its gaps and its bursts.
#include <files/stream_step.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

struct StepCase {
    const char* name;
    std::vector<double> times;
    double step;
};

// count frames at rate_hz from `from`, their times cut to whole milliseconds as the service stamps them.
void add_stamped(std::vector<double>& times, double from, int count, double rate_hz) {
    for (int k = 0; k < count; ++k) times.push_back(std::floor((from + k / rate_hz) * 1000) / 1000);
}

std::vector<double> stamped(std::vector<std::pair<double, int>> runs, double rate_hz) {
    std::vector<double> times;
    for (const auto& [from, count] : runs) add_stamped(times, from, count, rate_hz);
    return times;
}

TEST(StreamStep, IsTheStreamsRateThroughCoarseStampsGapsAndBursts) {
    std::vector<double> burst = stamped({{0, 120}}, 60);
    burst.insert(burst.end(), 6, burst.back() + 0.1);  // six frames sent at once after a stall
    add_stamped(burst, burst.back() + 1 / 60.0, 120, 60);
    const StepCase cases[] = {
        {"60 Hz in whole milliseconds (steps of 16 and 17 ms)", stamped({{0, 600}}, 60), 1 / 60.0},
        {"100 Hz in whole milliseconds", stamped({{0, 300}}, 100), 0.01},
        {"60 Hz with a 2.5 s drop", stamped({{0, 150}, {5, 240}}, 60), 1 / 60.0},
        {"60 Hz with a burst after a stall", burst, 1 / 60.0},
        {"one frame", {3.0}, 1 / 60.0},
        {"times that never advance", {3.0, 3.0, 3.0}, 1 / 60.0},
        {"mostly at once: the mean", {0, 0, 0, 0, 0.4}, 0.1},
    };
    for (const StepCase& c : cases) {
        EXPECT_NEAR(relay::nominal_step_s(c.times), c.step, c.step * 2e-3) << c.name;
    }
}

}  // namespace
