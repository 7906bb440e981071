// When a silent connection is pinged and when it is given up, on a clock the test moves.
#include "websocket/liveness_check.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;
using zumavo_sdk::LivenessCheck;
using Verdict = LivenessCheck::Verdict;

// Checks every half second from t0, as the connection does; a letter per check:
// '.' alive, 'p' ping, 'x' dead. heard_before says before which checks (1-based) something arrived.
std::string verdicts(int checks, const std::string& heard_before, bool heard_at_open = false) {
    LivenessCheck liveness{1500ms, 3000ms};
    const auto t0 = LivenessCheck::Clock::time_point{} + 1h;
    liveness.start(t0);
    if (heard_at_open) liveness.heard();
    std::string out;
    for (int i = 1; i <= checks; ++i) {
        if (heard_before.find(static_cast<char>('0' + i)) != std::string::npos) liveness.heard();
        switch (liveness.check(t0 + i * 500ms)) {
            case Verdict::alive: out += '.'; break;
            case Verdict::ping: out += 'p'; break;
            case Verdict::dead: out += 'x'; break;
        }
    }
    return out;
}

TEST(LivenessCheckTest, PingsAfterHalfTheIdleTimeAndGivesUpAfterAllOfIt) {
    EXPECT_EQ(verdicts(6, ""), "..p..x") << "silent from the start";
    EXPECT_EQ(verdicts(7, "", true), "...p..x") << "frames came with the handshake's answer";
}

TEST(LivenessCheckTest, AnythingReceivedStartsTheSilenceAgain) {
    EXPECT_EQ(verdicts(10, "4"), "..p...p..x") << "the answer to the first ping, then silence";
    EXPECT_EQ(verdicts(8, "2468"), "........");
}

TEST(LivenessCheckTest, LateChecksStillJudgeByTime) {
    LivenessCheck liveness{1500ms, 3000ms};
    const auto t0 = LivenessCheck::Clock::time_point{} + 1h;
    liveness.start(t0);
    EXPECT_EQ(liveness.check(t0 + 1400ms), Verdict::alive);
    EXPECT_EQ(liveness.check(t0 + 3000ms), Verdict::dead) << "a busy thread checked late";
}

}  // namespace
