// An I/O thread's busy share, on times the test gives: what counts, for how
// long, and a wake that is still running.
#include "io/busy_share.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zumavo_sdk::BusyShare;
using Ms = std::chrono::milliseconds;

struct Step {
    enum Kind { began, ended } kind;
    Ms at;
};

struct Case {
    std::string name;
    std::vector<Step> steps;
    Ms asked_at;
    double share;
};

TEST(BusyShare, CountsTheLastSecondsWakesAndTheOneStillRunning) {
    const std::vector<Case> cases = {
        {"nothing yet", {}, 500ms, 0.0},
        {"one wake", {{Step::began, 100ms}, {Step::ended, 400ms}}, 500ms, 0.3},
        {"two wakes add up", {{Step::began, 0ms}, {Step::ended, 200ms}, {Step::began, 600ms}, {Step::ended, 900ms}}, 950ms, 0.5},
        {"a wake over a second ago counts no more", {{Step::began, 0ms}, {Step::ended, 600ms}}, 1800ms, 0.0},
        {"the old one goes, the recent one stays",
         {{Step::began, 0ms}, {Step::ended, 600ms}, {Step::began, 1700ms}, {Step::ended, 1900ms}}, 1950ms, 0.2},
        {"a wake still running counts up to now", {{Step::began, 200ms}}, 900ms, 0.7},
        {"a wake running for seconds is all of the window", {{Step::began, 0ms}}, 5000ms, 1.0},
        {"a longer wake that has ended is the whole window, no more", {{Step::began, 0ms}, {Step::ended, 1500ms}}, 1600ms, 1.0},
        {"a nested wake counts once",
         {{Step::began, 100ms}, {Step::began, 150ms}, {Step::ended, 200ms}, {Step::ended, 400ms}}, 500ms, 0.3},
    };
    // A start far from the clock's epoch, as a machine's steady clock is.
    const BusyShare::Clock::time_point start{std::chrono::hours{1000}};
    for (const Case& c : cases) {
        BusyShare busy;
        for (const Step& step : c.steps) {
            if (step.kind == Step::began) {
                busy.began(start + step.at);
            } else {
                busy.ended(start + step.at);
            }
        }
        EXPECT_NEAR(busy.of_window(start + c.asked_at), c.share, 1e-6) << c.name;
    }
}

// Many short wakes, as a thread serving frames has, add up as one long one.
TEST(BusyShare, ManyShortWakesAddUp) {
    const BusyShare::Clock::time_point start{std::chrono::hours{1000}};
    BusyShare busy;
    for (int i = 0; i < 200; ++i) {
        const auto at = start + i * 4ms;
        busy.began(at);
        busy.ended(at + 2ms);
    }
    EXPECT_NEAR(busy.of_window(start + 800ms), 0.4, 1e-6);
    busy.add(start + 800ms, start + 900ms);
    EXPECT_NEAR(busy.of_window(start + 900ms), 0.5, 1e-6) << "time added by the thread itself";
}

}  // namespace
