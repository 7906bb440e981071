// The reconnection delays with the random source replaced: which ranges the
// delays are drawn from, when the steps start again, and the real source's draws.
#include "handle/reconnect_backoff.hpp"
#include "io/timeouts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zumavo_sdk::ReconnectBackoff;
using milliseconds = std::chrono::milliseconds;
using Range = std::pair<milliseconds, milliseconds>;

// A backoff with the library's bounds whose draws are recorded and answered
// with the low end of the range.
struct RecordedBackoff {
    std::vector<Range> ranges;
    ReconnectBackoff backoff{zumavo_sdk::library_timeouts.reconnect_first_step,
                             zumavo_sdk::library_timeouts.reconnect_max_step,
                             zumavo_sdk::library_timeouts.reconnect_reset_after, [this](milliseconds low, milliseconds high) {
                                 ranges.emplace_back(low, high);
                                 return low;
                             }};

    std::vector<Range> draw(int count) {
        ranges.clear();
        for (int i = 0; i < count; ++i) backoff.next_delay();
        return ranges;
    }
};

const auto t0 = ReconnectBackoff::Clock::time_point{} + 1h;

TEST(ReconnectBackoff, DrawsFromHalfTheStepToTheStepDoublingUpToTwoSeconds) {
    RecordedBackoff recorded;
    const std::vector<Range> expected{{100ms, 200ms},  {200ms, 400ms},   {400ms, 800ms},  {800ms, 1600ms},
                                      {1000ms, 2000ms}, {1000ms, 2000ms}, {1000ms, 2000ms}};
    EXPECT_EQ(recorded.draw(7), expected);
}

TEST(ReconnectBackoff, StepsStartAgainOnlyAfterAConnectionThatLasted) {
    RecordedBackoff recorded;
    recorded.draw(3);
    // Connections shorter than 2 s move the steps on like failed attempts.
    recorded.backoff.connected(t0);
    recorded.backoff.disconnected(t0 + 1999ms);
    EXPECT_EQ(recorded.draw(1), (std::vector<Range>{{800ms, 1600ms}}));
    // A disconnect without a connection (the connection is already counted) changes nothing.
    recorded.backoff.disconnected(t0 + 1h);
    EXPECT_EQ(recorded.draw(1), (std::vector<Range>{{1000ms, 2000ms}}));
    // One that lasted 2 s: the next delay is a first one again.
    recorded.backoff.connected(t0);
    recorded.backoff.disconnected(t0 + 2s);
    EXPECT_EQ(recorded.draw(2), (std::vector<Range>{{100ms, 200ms}, {200ms, 400ms}}));
}

TEST(ReconnectBackoff, DelaysAreTheDrawnOnes) {
    std::vector<milliseconds> answers{150ms, 399ms, 400ms};
    std::size_t next = 0;
    ReconnectBackoff backoff{200ms, 2s, 2s, [&](milliseconds, milliseconds) { return answers[next++]; }};
    for (const milliseconds answer : answers) EXPECT_EQ(backoff.next_delay(), answer);
}

// The real source stays within each range and spreads: two clients lost
// together do not draw the same delays.
TEST(ReconnectBackoff, RandomDrawsSpreadWithinTheRange) {
    auto first = ReconnectBackoff::random_draw();
    auto second = ReconnectBackoff::random_draw();
    std::set<milliseconds::rep> seen;
    std::vector<milliseconds> first_draws, second_draws;
    for (int i = 0; i < 1000; ++i) {
        const milliseconds delay = first(1000ms, 2000ms);
        ASSERT_GE(delay, 1000ms);
        ASSERT_LE(delay, 2000ms);
        seen.insert(delay.count());
        if (i < 20) {
            first_draws.push_back(delay);
            second_draws.push_back(second(1000ms, 2000ms));
        }
    }
    // 1000 draws from 1001 values: a uniform source leaves few values twice.
    EXPECT_GT(seen.size(), 500u);
    EXPECT_LT(*seen.begin(), 1100);
    EXPECT_GT(*seen.rbegin(), 1900);
    EXPECT_NE(first_draws, second_draws);
}

}  // namespace
