// The open that never blocks, against a real pose_service: the state it goes
// through (opening, open; closed with the failure's status, or reconnecting
// with every failed attempt shown), close while it is under way, a service
// killed and started again on the same port, and open_async from a callback.
#include <callback_recorder.hpp>
#include <eventually.hpp>
#include <pose_service_process.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <cstring>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using test_support::make_handle;
using test_support::PoseService;
using test_support::state_of;

// SIGKILL: no goodbye to the client. Windows has no signals; stop() terminates the service there.
#ifdef SIGKILL
constexpr int kill_signal = SIGKILL;
#else
constexpr int kill_signal = SIGTERM;
#endif

int open_async_local(void* handle, std::uint16_t port) {
    constexpr std::string_view app = "sdk_test";
    return zumavo_ws_sdk_open_async(handle, "127.0.0.1", port, app.data(), app.size(), 7);
}

// Every state callback's record, and the close callbacks as records with
// connection -1; then_call runs inside the state callback, if set.
class Recorded {
public:
    explicit Recorded(void* handle) {
        zumavo_ws_sdk_set_state_callback(handle, this, [](const ZumavoWsSdkState* state, void* user) {
            auto& self = *static_cast<Recorded*>(user);
            self.add(*state);
            if (self.then_call) self.then_call(*state);
        });
        zumavo_ws_sdk_set_exception_close_callback(handle, this, [](void* user) {
            ZumavoWsSdkState close{};
            close.connection = -1;
            static_cast<Recorded*>(user)->add(close);
        });
    }

    std::vector<ZumavoWsSdkState> states() const {
        const std::lock_guard lock{mutex_};
        return states_;
    }
    // "open", "closed -3", "reconnecting 2 -3", "close callback": what a reader of the log would say.
    std::vector<std::string> words() const {
        std::vector<std::string> out;
        for (const auto& state : states()) out.push_back(words_of(state));
        return out;
    }
    bool wait_for(const std::string& word, std::size_t times = 1, std::chrono::milliseconds timeout = 10s) const {
        return eventually(
            [&] {
                const auto said = words();
                return static_cast<std::size_t>(std::count(said.begin(), said.end(), word)) >= times;
            },
            timeout);
    }
    static std::string words_of(const ZumavoWsSdkState& state) {
        switch (state.connection) {
            case -1: return "close callback";
            case ZUMAVO_WS_SDK_OPEN: return "open";
            case ZUMAVO_WS_SDK_CLOSED: return "closed " + std::to_string(state.end_status);
            case ZUMAVO_WS_SDK_RECONNECTING:
                return "reconnecting " + std::to_string(state.reconnect_attempts) + " " +
                       std::to_string(state.last_attempt_status);
            default: return "opening";
        }
    }

    std::function<void(const ZumavoWsSdkState&)> then_call;

private:
    void add(const ZumavoWsSdkState& state) {
        const std::lock_guard lock{mutex_};
        states_.push_back(state);
    }
    mutable std::mutex mutex_;
    std::vector<ZumavoWsSdkState> states_;
};

// A game's tick, from a thread of its own: get_state and get_last_msg, timed.
// The longest call, in a loose bound: a call that waited for the opening
// would take seconds.
class Ticks {
public:
    explicit Ticks(void* handle)
        : thread_([this, handle] {
              while (!stop_) {
                  const auto start = std::chrono::steady_clock::now();
                  state_of(handle);
                  QuatMsg frame;
                  zumavo_ws_sdk_get_last_msg(handle, &frame);
                  longest_ = std::max(longest_, std::chrono::steady_clock::now() - start);
                  std::this_thread::sleep_for(1ms);
              }
          }) {}
    ~Ticks() {
        stop_ = true;
        thread_.join();
        EXPECT_LT(longest_, 500ms);
    }

private:
    std::atomic<bool> stop_{false};
    std::chrono::steady_clock::duration longest_{};
    std::thread thread_;
};

TEST(OpenAsync, ReturnsAtOnceAndTheStateFollowsTheOpening) {
    // A stalled handshake holds the blocking open for its whole timeout; this one returns first.
    PoseService stalled{{"--stall-handshake"}};
    auto handle = make_handle(false);
    Recorded recorded{handle.get()};
    Ticks ticks{handle.get()};
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(open_async_local(handle.get(), stalled.port()), ZUMAVO_WS_SDK_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);  // loose: the open timeout is 3 s
    EXPECT_EQ(state_of(handle.get()).connection, ZUMAVO_WS_SDK_OPENING);
    EXPECT_EQ(open_async_local(handle.get(), stalled.port()), ZUMAVO_WS_SDK_E_ALREADY_OPEN);
    EXPECT_EQ(test_support::open_local(handle.get(), stalled.port()), ZUMAVO_WS_SDK_E_ALREADY_OPEN);
    ASSERT_TRUE(recorded.wait_for("closed -5"));
    EXPECT_EQ(state_of(handle.get()).connection, ZUMAVO_WS_SDK_CLOSED);
    EXPECT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_E_NOT_OPEN);

    // Open again on the same handle, now against a service that streams.
    PoseService service{{"--rate", "200"}};
    ASSERT_EQ(open_async_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);
    ASSERT_TRUE(eventually([&] { return state_of(handle.get()).frames >= 5; }, 5s));
    const ZumavoWsSdkState open = state_of(handle.get());
    EXPECT_EQ(open.connection, ZUMAVO_WS_SDK_OPEN);
    EXPECT_EQ(open.reconnect_attempts, 0u);
    EXPECT_EQ(open.next_attempt_steady_ns, 0u);
    EXPECT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_OK);
    EXPECT_EQ(recorded.words(), (std::vector<std::string>{"closed -5", "open"}));
}

// Without reconnect a failed attempt is the end: closed, the status in end_status, no close callback.
struct FailureCase {
    const char* name;
    std::optional<std::vector<std::string>> service_options;  // none: a refused port
    int status;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class OpenAsyncFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(OpenAsyncFailure, EndsClosedWithTheStatus) {
    const FailureCase& failure = GetParam();
    std::optional<PoseService> service;
    if (failure.service_options) service.emplace(*failure.service_options);
    auto handle = make_handle(false);
    Recorded recorded{handle.get()};
    ASSERT_EQ(open_async_local(handle.get(), service ? service->port() : test_support::refused_port()),
              ZUMAVO_WS_SDK_OK);
    const std::string closed = "closed " + std::to_string(failure.status);
    ASSERT_TRUE(recorded.wait_for(closed));
    const ZumavoWsSdkState state = state_of(handle.get());
    EXPECT_EQ(state.connection, ZUMAVO_WS_SDK_CLOSED);
    EXPECT_EQ(state.end_status, failure.status);
    EXPECT_STREQ(state.end_reason, zumavo_ws_sdk_status_text(failure.status));
    EXPECT_EQ(state.next_attempt_steady_ns, 0u);
    std::this_thread::sleep_for(300ms);  // longer than the first reconnection delay: none comes
    EXPECT_EQ(recorded.words(), std::vector<std::string>{closed});
}

INSTANTIATE_TEST_SUITE_P(
    Sdk, OpenAsyncFailure,
    ::testing::Values(FailureCase{"refused", std::nullopt, ZUMAVO_WS_SDK_E_CONNECT},
                      FailureCase{"rejected", std::vector<std::string>{"--reject-handshake"},
                                  ZUMAVO_WS_SDK_E_HANDSHAKE}),
    [](const auto& test_info) { return std::string{test_info.param.name}; });

// With reconnect: refused attempts shown one by one, a service started on the
// port, killed and started again; the fields say how the outage goes.
TEST(OpenAsync, ReconnectsThroughRefusalsAndARestart) {
    const std::uint16_t port = test_support::refused_port();
    auto handle = make_handle(true);
    Recorded recorded{handle.get()};
    ASSERT_EQ(open_async_local(handle.get(), port), ZUMAVO_WS_SDK_OK);
    ASSERT_TRUE(recorded.wait_for("reconnecting 3 -3"));
    const ZumavoWsSdkState refused = state_of(handle.get());
    EXPECT_EQ(refused.connection, ZUMAVO_WS_SDK_RECONNECTING);
    EXPECT_GE(refused.reconnect_attempts, 3u);
    EXPECT_EQ(refused.last_attempt_status, ZUMAVO_WS_SDK_E_CONNECT);
    EXPECT_GT(refused.next_attempt_steady_ns, 0u);
    for (const auto& state : recorded.states()) {
        // Each failed attempt's callback says when the next one comes: after now, within the backoff's 2 s.
        EXPECT_GT(state.next_attempt_steady_ns, state.now_steady_ns);
        EXPECT_LE(state.next_attempt_steady_ns - state.now_steady_ns, 2'000'000'000u);
    }

    std::optional<PoseService> service{std::in_place, port, std::vector<std::string>{"--rate", "200"}};
    ASSERT_TRUE(recorded.wait_for("open"));
    ASSERT_TRUE(eventually([&] { return state_of(handle.get()).frames >= 3; }, 5s));
    const ZumavoWsSdkState open = state_of(handle.get());
    EXPECT_EQ(open.connection, ZUMAVO_WS_SDK_OPEN);
    EXPECT_EQ(open.reconnect_attempts, 0u);
    EXPECT_EQ(open.last_attempt_status, 0);
    EXPECT_EQ(open.next_attempt_steady_ns, 0u);
    EXPECT_EQ(open.reconnections, 0u);  // the first connection, not a reconnection

    service->stop(kill_signal);
    service.reset();
    ASSERT_TRUE(recorded.wait_for("reconnecting 1 -3", 2));  // the second run of refusals
    service.emplace(port, std::vector<std::string>{"--rate", "200"});
    ASSERT_TRUE(eventually([&] { return state_of(handle.get()).reconnections == 1; }, 10s));
    EXPECT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_OK);

    // The words in order, each run of refused attempts counting up from 1.
    std::vector<std::string> words = recorded.words();
    const auto first_open = std::find(words.begin(), words.end(), "open");
    ASSERT_NE(first_open, words.end());
    for (auto at = words.begin(); at != first_open; ++at) {
        EXPECT_EQ(*at, "reconnecting " + std::to_string(at - words.begin() + 1) + " -3");
    }
    ASSERT_GE(words.end() - first_open, 5) << ::testing::PrintToString(words);
    EXPECT_EQ(first_open[1], "reconnecting 0 0");  // the loss: no attempt yet
    EXPECT_EQ(first_open[2], "close callback");
    EXPECT_EQ(first_open[3], "reconnecting 1 -3");
    EXPECT_EQ(words.back(), "open");
    const auto states = recorded.states();
    const ZumavoWsSdkState& loss = states[static_cast<std::size_t>(first_open - words.begin()) + 1];
    EXPECT_EQ(loss.end_status, ZUMAVO_WS_SDK_E_CONNECTION_LOST);
    EXPECT_GT(loss.next_attempt_steady_ns, loss.now_steady_ns);

    const ZumavoWsSdkState closed = state_of(handle.get());
    EXPECT_EQ(closed.connection, ZUMAVO_WS_SDK_CLOSED);
    EXPECT_EQ(closed.next_attempt_steady_ns, 0u);
}

// close() ends an asynchronous open wherever it stands: first attempt under
// way, or waiting between refused attempts. No callback comes after it.
TEST(OpenAsync, CloseEndsAnOpeningUnderWay) {
    PoseService stalled{{"--stall-handshake"}};
    for (const bool reconnect : {false, true}) {
        SCOPED_TRACE(reconnect ? "reconnect" : "no reconnect");
        auto handle = make_handle(reconnect);
        Recorded recorded{handle.get()};
        ASSERT_EQ(open_async_local(handle.get(), stalled.port()), ZUMAVO_WS_SDK_OK);
        EXPECT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_OK);
        const ZumavoWsSdkState state = state_of(handle.get());
        EXPECT_EQ(state.connection, ZUMAVO_WS_SDK_CLOSED);
        EXPECT_EQ(state.end_status, ZUMAVO_WS_SDK_OK);
        if (!reconnect) std::this_thread::sleep_for(3500ms);  // past the open timeout: nothing reports it
        EXPECT_TRUE(recorded.words().empty());
    }

    auto handle = make_handle(true);
    Recorded recorded{handle.get()};
    ASSERT_EQ(open_async_local(handle.get(), test_support::refused_port()), ZUMAVO_WS_SDK_OK);
    ASSERT_TRUE(recorded.wait_for("reconnecting 2 -3"));
    EXPECT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_OK);
    const std::size_t seen = recorded.states().size();
    const ZumavoWsSdkState state = state_of(handle.get());
    EXPECT_EQ(state.connection, ZUMAVO_WS_SDK_CLOSED);
    EXPECT_EQ(state.reconnect_attempts, 0u);
    EXPECT_EQ(state.next_attempt_steady_ns, 0u);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(recorded.states().size(), seen);
}

// From a callback: a failed open tried again elsewhere from its own state
// callback, and an opening closed from there.
TEST(OpenAsync, FromInsideACallback) {
    PoseService service{{"--rate", "200"}};
    auto handle = make_handle(false);
    Recorded recorded{handle.get()};
    void* const raw = handle.get();
    const std::uint16_t live = service.port();
    recorded.then_call = [raw, live](const ZumavoWsSdkState& state) {
        if (state.connection == ZUMAVO_WS_SDK_CLOSED) {
            EXPECT_EQ(open_async_local(raw, live), ZUMAVO_WS_SDK_OK);
        }
        if (state.connection == ZUMAVO_WS_SDK_OPEN) {
            EXPECT_EQ(open_async_local(raw, live), ZUMAVO_WS_SDK_E_ALREADY_OPEN);
            EXPECT_EQ(zumavo_ws_sdk_close(raw), ZUMAVO_WS_SDK_OK);  // starts the close, returns at once
        }
    };
    ASSERT_EQ(open_async_local(raw, test_support::refused_port()), ZUMAVO_WS_SDK_OK);
    ASSERT_TRUE(recorded.wait_for("open"));
    ASSERT_TRUE(eventually([&] { return state_of(raw).connection == ZUMAVO_WS_SDK_CLOSED; }, 2s));
    EXPECT_EQ(recorded.words(), (std::vector<std::string>{"closed -3", "open"}));
}

TEST(OpenAsync, BadArgumentsAreTheBlockingOpensOnes) {
    auto handle = make_handle(false);
    EXPECT_EQ(zumavo_ws_sdk_open_async(nullptr, "127.0.0.1", 7690, "a", 1, 0), ZUMAVO_WS_SDK_E_ARGUMENT);
    EXPECT_EQ(zumavo_ws_sdk_open_async(handle.get(), nullptr, 7690, "a", 1, 0), ZUMAVO_WS_SDK_E_ARGUMENT);
    EXPECT_EQ(zumavo_ws_sdk_open_async(handle.get(), "127.0.0.1", 0, "a", 1, 0), ZUMAVO_WS_SDK_E_ARGUMENT);
    EXPECT_EQ(zumavo_ws_sdk_open_async(handle.get(), "127.0.0.1", 65536, "a", 1, 0), ZUMAVO_WS_SDK_E_ARGUMENT);
    EXPECT_EQ(zumavo_ws_sdk_open_async(handle.get(), "127.0.0.1", 7690, nullptr, 3, 0), ZUMAVO_WS_SDK_E_ARGUMENT);
    EXPECT_EQ(state_of(handle.get()).connection, ZUMAVO_WS_SDK_CLOSED);
}

}  // namespace
