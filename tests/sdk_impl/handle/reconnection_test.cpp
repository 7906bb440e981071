// Reconnection after a drop, through a handle whose attempts open in-memory
// links, with the library's steps shortened: how long each wait lasts when
// the service drops every connection at once, when attempts fail, and that
// the waits start short again after connections that lasted.
//
// The rule: attempt n after a loss waits a delay drawn from [s/2, s], with
// s = min(first_step * 2^n, max_step); n goes back to 0 only after a
// connection that stayed up for reset_after.
#include "memory_peer.hpp"

#include "handle/handle.hpp"
#include "io/timeouts.hpp"

#include <scripted_service.hpp>

#include <zumavo_ws_sdk.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace zumavo_sdk;
using test_support::MemoryPeer;
using Clock = std::chrono::steady_clock;
using milliseconds = std::chrono::milliseconds;

enum class Attempt {
    drop_at_once,  // opens, and the service ends the connection at once
    fail,          // the attempt fails (E_CONNECT)
    last,          // opens, and the service ends the connection after hold
};

constexpr milliseconds hold = 60ms;

// The attempts a handle makes: the first always opens, then each does what
// `later` says. Records when each attempt started and when it ended. Its
// handlers hold it: they may run after the handle's release has returned.
class ScriptedAttempts : public std::enable_shared_from_this<ScriptedAttempts> {
public:
    explicit ScriptedAttempts(Attempt later) : later_(later) {}

    Connector connector() {
        return [self = shared_from_this()](boost::asio::io_context& io, const Endpoint&, OpeningDone done) {
            return self->start(io, std::move(done));
        };
    }

    bool wait_for_starts(std::size_t count, milliseconds limit) {
        std::unique_lock lock{mutex_};
        return changed_.wait_for(lock, limit, [&] { return starts_.size() >= count; });
    }

    // Attempt n + 1's start less attempt n's end.
    std::vector<milliseconds> delays() const {
        const std::lock_guard lock{mutex_};
        std::vector<milliseconds> out;
        for (std::size_t n = 0; n + 1 < starts_.size() && n < ends_.size(); ++n) {
            out.push_back(std::chrono::duration_cast<milliseconds>(starts_[n + 1] - ends_[n]));
        }
        return out;
    }

private:
    struct Pending final : Opening {
        bool cancelled = false;
        void cancel() noexcept override { cancelled = true; }
    };

    // Completes on the context, never inside the call, as a real opening does.
    std::shared_ptr<Opening> start(boost::asio::io_context& io, OpeningDone done) {
        const Attempt attempt = record_start() == 0 ? Attempt::drop_at_once : later_;
        auto pending = std::make_shared<Pending>();
        boost::asio::post(io, [this, self = shared_from_this(), &io, pending, attempt, done = std::move(done)] {
            if (pending->cancelled) return;
            if (attempt == Attempt::fail) {
                record_end();
                return done(OpeningResult{ZUMAVO_WS_SDK_E_CONNECT, nullptr, {}});
            }
            auto peer = std::make_shared<MemoryPeer>(io);
            done(OpeningResult{ZUMAVO_WS_SDK_OK, peer->client_end(), {}});
            auto timer = std::make_shared<boost::asio::steady_timer>(io);
            timer->expires_after(attempt == Attempt::last ? hold : 0ms);
            timer->async_wait([this, self, timer, peer](const boost::system::error_code&) {
                record_end();
                peer->close();
            });
        });
        return pending;
    }

    std::size_t record_start() {
        const std::lock_guard lock{mutex_};
        starts_.push_back(Clock::now());
        changed_.notify_all();
        return starts_.size() - 1;
    }
    void record_end() {
        const std::lock_guard lock{mutex_};
        ends_.push_back(Clock::now());
    }

    const Attempt later_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Clock::time_point> starts_;
    std::vector<Clock::time_point> ends_;
};

struct ReconnectCase {
    const char* name;
    Attempt later;
    milliseconds reset_after;
    std::vector<milliseconds> steps;  // s of attempts 1, 2, ...
};

void PrintTo(const ReconnectCase& c, std::ostream* out) { *out << c.name; }

class Reconnection : public ::testing::TestWithParam<ReconnectCase> {};

TEST_P(Reconnection, WaitsFollowTheSteps) {
    const ReconnectCase& row = GetParam();
    Timeouts timeouts;
    timeouts.idle = 10s;  // only the service ends connections here
    timeouts.reconnect_first_step = 10ms;
    timeouts.reconnect_max_step = 640ms;
    timeouts.reconnect_reset_after = row.reset_after;

    const auto attempts = std::make_shared<ScriptedAttempts>(row.later);
    auto handle = std::make_shared<Handle>(true, timeouts, attempts->connector());
    ASSERT_EQ(handle->open(Endpoint{"memory", "1", "memory:1", "/pose"}), ZUMAVO_WS_SDK_OK);
    const bool all = attempts->wait_for_starts(row.steps.size() + 1, 10s);
    Handle::release(std::move(handle));
    ASSERT_TRUE(all);

    const auto delays = attempts->delays();
    ASSERT_GE(delays.size(), row.steps.size());
    for (std::size_t n = 0; n < row.steps.size(); ++n) {
        EXPECT_GE(delays[n], row.steps[n] / 2) << "attempt " << n + 1 << " came early";
        EXPECT_LE(delays[n], row.steps[n] + 150ms) << "attempt " << n + 1 << " came late (150 ms for a slow machine)";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Reconnection,
    ::testing::Values(
        ReconnectCase{"service_drops_at_once", Attempt::drop_at_once, 10s, {10ms, 20ms, 40ms, 80ms, 160ms, 320ms}},
        ReconnectCase{"attempts_fail", Attempt::fail, 10s, {10ms, 20ms, 40ms, 80ms, 160ms, 320ms}},
        // Each connection outlives reset_after: without the reset the sixth
        // attempt would wait at least 160 ms.
        ReconnectCase{"connections_last", Attempt::last, hold / 2, {10ms, 10ms, 10ms, 10ms, 10ms, 10ms}}),
    [](const auto& case_info) { return std::string{case_info.param.name}; });

}  // namespace
