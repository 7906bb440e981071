// The state a polling loop reads and the state callback, against a real
// pose_service: after an open, a service's close, a drop, a reconnection, a
// close and a protocol error, from the callbacks and from a thread that polls
// all the while.
#include <callback_recorder.hpp>
#include <eventually.hpp>
#include <pose_service_process.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using test_support::make_handle;
using test_support::open_local;
using test_support::PoseService;
using test_support::state_of;

// The parts streamed one after another (GCC 12 at -O3 warns wrongly on some
// concatenations of short strings).
template <typename... Parts>
std::string text(const Parts&... parts) {
    // Arguments go through operator<< from left to right, so text(' ', -15) gives " -15": a char
    // stays a character and an int turns into decimal digits.
    std::ostringstream out;
    (out << ... << parts);
    return out.str();
}

// What the state and close callbacks saw, in order: "open", "reconnecting -15",
// "closed -14 1000", "close callback".
class StateWatch {
public:
    // Both callbacks receive this object's address, so it has to stay in place and outlive the
    // last callback. The mutex member already rules out copying and moving.
    explicit StateWatch(void* handle) : handle_(handle) {
        zumavo_ws_sdk_set_state_callback(handle, this, on_state);
        zumavo_ws_sdk_set_exception_close_callback(handle, this, on_close);
    }

    // Returns a copy made under the lock, so the test can compare or iterate it while a callback
    // is still appending.
    std::vector<std::string> events() const {
        const std::lock_guard lock{mutex_};
        return events_;
    }

    // Waits for at least count events, not exactly count, since a reconnecting handle can add more
    // between two checks. Each check takes the lock anew through events().
    bool wait_for(std::size_t count) {
        return eventually([&] { return events().size() >= count; }, 10s);
    }

private:
    static void on_state(const ZumavoWsSdkState* state, void* user) {
        auto& self = *static_cast<StateWatch*>(user);
        // The record passed and the one read now from inside the callback agree.
        const ZumavoWsSdkState now = state_of(self.handle_);
        EXPECT_EQ(now.connection, state->connection);
        EXPECT_EQ(now.end_status, state->end_status);
        // Indexed by the connection value itself, so the names must stay in the numeric order of
        // the SDK's constants.
        static constexpr const char* names[] = {"closed", "opening", "open", "reconnecting"};
        std::string event = names[state->connection];
        // An open state has no end to report, so its event is the bare word. The close code is
        // added only when it is not 0: a drop with reconnection on gives "reconnecting -15", while
        // a close by the service with code 1000 gives "closed -14 1000".
        if (state->connection != ZUMAVO_WS_SDK_OPEN) event += text(' ', state->end_status);
        if (state->end_close_code != 0) event += text(' ', state->end_close_code);
        self.add(std::move(event));
    }
    static void on_close(void* user) { static_cast<StateWatch*>(user)->add("close callback"); }

    void add(std::string event) {
        const std::lock_guard lock{mutex_};
        events_.push_back(std::move(event));
    }

    void* handle_;
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// Reads the state from its own thread all the while, as a render loop does:
// TSan checks the reads against the I/O thread's writes, and every record read
// keeps the rules.
class Poller {
public:
    // Declare a Poller after the handle it reads: locals are destroyed in reverse order, so the
    // thread is joined before the handle is released.
    explicit Poller(void* handle)
        : thread_([this, handle] {
              while (!stop_) {
                  const ZumavoWsSdkState state = state_of(handle);
                  // The frame time must never lie ahead of the current time, as readers subtract
                  // the two unsigned values to get the frame's age and would otherwise wrap around
                  // to a huge number. The memchr call finds the terminator within the array, so
                  // end_reason can be read as a C string.
                  if (state.size != sizeof state || state.now_steady_ns < state.last_frame_steady_ns ||
                      state.connection < ZUMAVO_WS_SDK_CLOSED || state.connection > ZUMAVO_WS_SDK_RECONNECTING ||
                      std::memchr(state.end_reason, '\0', sizeof state.end_reason) == nullptr) {
                      broken_ = true;
                  }
                  ++reads_;
              }
          }) {}
    ~Poller() {
        // Must come before the join, or the loop would never end. The results are checked after
        // the join, when no further read can change them; a count of 0 would mean that the polling
        // had tested nothing.
        stop_ = true;
        thread_.join();
        EXPECT_FALSE(broken_.load());
        EXPECT_GT(reads_.load(), 0u);
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> broken_{false};
    std::atomic<std::uint64_t> reads_{0};
    // Declared last because members are initialized in declaration order: the thread starts at
    // once and uses the three atomics above.
    std::thread thread_;
};

TEST(State, OpenThenClose) {
    PoseService service{{"--rate", "200"}};
    auto handle = make_handle(false);
    StateWatch watch{handle.get()};
    Poller poller{handle.get()};

    const ZumavoWsSdkState before = state_of(handle.get());
    EXPECT_EQ(before.connection, ZUMAVO_WS_SDK_CLOSED);
    EXPECT_EQ(before.end_status, ZUMAVO_WS_SDK_OK);
    EXPECT_STREQ(before.end_reason, "");

    ASSERT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);
    ASSERT_TRUE(eventually([&] { return state_of(handle.get()).frames >= 5; }, 5s));
    const ZumavoWsSdkState open = state_of(handle.get());
    EXPECT_EQ(open.connection, ZUMAVO_WS_SDK_OPEN);
    EXPECT_GT(open.last_frame_steady_ns, 0u);
    // The newest frame is less than 2 s old at the moment of the snapshot.
    EXPECT_LT(open.now_steady_ns - open.last_frame_steady_ns, 2'000'000'000u);
    EXPECT_EQ(open.reconnections, 0u);

    ASSERT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_OK);
    const ZumavoWsSdkState closed = state_of(handle.get());
    EXPECT_EQ(closed.connection, ZUMAVO_WS_SDK_CLOSED);
    EXPECT_EQ(closed.end_status, ZUMAVO_WS_SDK_OK);
    EXPECT_EQ(closed.end_close_code, 1000u);  // the service's answer to ours
    EXPECT_STREQ(closed.end_reason, "closed as asked, code 1000");
    EXPECT_GE(closed.frames, open.frames);  // counted until the next open
    EXPECT_EQ(watch.events(), std::vector<std::string>{"open"});  // close() is the caller's own news
}

// Losses with reconnection off: the state callback says why, then the close callback runs.
struct LossCase {
    const char* name;
    std::vector<std::string> service_options;
    int status;
    // 0 when the connection ended without a close code.
    std::uint32_t close_code;
    const char* reason;
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class StateAfterLoss : public ::testing::TestWithParam<LossCase> {};

TEST_P(StateAfterLoss, SaysWhyTheConnectionEnded) {
    const LossCase& loss = GetParam();
    PoseService service{loss.service_options};
    auto handle = make_handle(false);
    StateWatch watch{handle.get()};
    Poller poller{handle.get()};
    ASSERT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);
    // The three events are the open, the loss and the close callback. Once the last is in, the
    // connection is over and the state read below no longer changes.
    ASSERT_TRUE(watch.wait_for(3));

    std::string lost = text("closed ", loss.status);
    if (loss.close_code != 0) lost += text(' ', loss.close_code);
    EXPECT_EQ(watch.events(), (std::vector<std::string>{"open", lost, "close callback"}));
    const ZumavoWsSdkState state = state_of(handle.get());
    EXPECT_EQ(state.connection, ZUMAVO_WS_SDK_CLOSED);
    EXPECT_EQ(state.end_status, loss.status);
    EXPECT_EQ(state.end_close_code, loss.close_code);
    EXPECT_STREQ(state.end_reason, loss.reason);
    // Five in each case: two services end after 5 frames, and the third injects its oversize
    // message after the fifth, which ends the connection without being counted as a frame.
    EXPECT_EQ(state.frames, 5u);
}

INSTANTIATE_TEST_SUITE_P(
    Sdk, StateAfterLoss,
    ::testing::Values(
        LossCase{"service_close", {"--rate", "200", "--frames", "5", "--end", "close"}, ZUMAVO_WS_SDK_E_SERVICE_CLOSED,
                 1000, "the service closed it, code 1000"},
        LossCase{"drop", {"--rate", "200", "--frames", "5", "--end", "drop"}, ZUMAVO_WS_SDK_E_CONNECTION_LOST, 0,
                 "the connection was lost"},
        LossCase{"oversize_message",
                 {"--rate", "200", "--frames", "5", "--inject", "oversize", "--inject-every", "5"},
                 ZUMAVO_WS_SDK_E_PROTOCOL,
                 0,
                 "protocol error: a message above the size limit"}),
    [](const auto& test_info) { return std::string{test_info.param.name}; });

TEST(State, ReconnectionIsCountedAndReported) {
    PoseService service{{"--rate", "200", "--frames", "5", "--end", "drop"}};
    auto handle = make_handle(true);
    StateWatch watch{handle.get()};
    Poller poller{handle.get()};
    ASSERT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);
    ASSERT_TRUE(watch.wait_for(4));
    // One copy is kept because each call of events() returns a new vector, and the two iterators
    // below must belong to the same one. The wait for 4 events makes begin() + 4 valid; later
    // drops may already have added more.
    const auto events = watch.events();
    const std::vector<std::string> first_four{events.begin(), events.begin() + 4};
    EXPECT_EQ(first_four, (std::vector<std::string>{"open", "reconnecting -15", "close callback", "open"}));
    // Polled, so the test does not depend on the counter being visible the instant the "open"
    // event is recorded.
    ASSERT_TRUE(eventually([&] { return state_of(handle.get()).reconnections >= 1; }, 1s));
    EXPECT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_OK);
}

TEST(State, MalformedMessagesAreCountedAndTheStreamGoesOn) {
    PoseService service{{"--rate", "500", "--frames", "10", "--inject", "short", "--inject", "long", "--inject",
                         "text"}};
    auto handle = make_handle(false);
    StateWatch watch{handle.get()};
    ASSERT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);
    // Open, closed and close callback: the service ends the connection itself after 10 frames, so
    // the counters below are final.
    ASSERT_TRUE(watch.wait_for(3));
    const ZumavoWsSdkState state = state_of(handle.get());
    EXPECT_EQ(state.frames, 10u);
    EXPECT_EQ(state.malformed_messages, 20u);  // a short and a long one after each frame; text is no frame
    EXPECT_EQ(state.end_status, ZUMAVO_WS_SDK_E_SERVICE_CLOSED);
}

TEST(State, FailedOpenIsTheEndAndClosedFromACallbackReadsClosed) {
    auto handle = make_handle(false);
    ASSERT_EQ(open_local(handle.get(), test_support::refused_port()), ZUMAVO_WS_SDK_E_CONNECT);
    // An open that fails leaves the handle closed, with the same status that the call returned and
    // that status's general text as the reason.
    ZumavoWsSdkState state = state_of(handle.get());
    EXPECT_EQ(state.connection, ZUMAVO_WS_SDK_CLOSED);
    EXPECT_EQ(state.end_status, ZUMAVO_WS_SDK_E_CONNECT);
    EXPECT_STREQ(state.end_reason, zumavo_ws_sdk_status_text(ZUMAVO_WS_SDK_E_CONNECT));

    // Closed from its own pose callback, the handle reads closed in that callback.
    PoseService service{{"--rate", "200"}};
    struct Seen {
        void* handle;
        // -1 is no connection value, so it means that the callback has not stored one yet. Atomic
        // because the callback writes it while the test thread polls it.
        std::atomic<int> connection{-1};
    } seen{handle.get()};
    // A lambda without captures converts to the plain function pointer that the C interface takes,
    // so the handle and the result travel through user.
    zumavo_ws_sdk_set_pose_msg_callback(handle.get(), &seen, [](const QuatMsg*, void* user) {
        auto& self = *static_cast<Seen*>(user);
        EXPECT_EQ(zumavo_ws_sdk_close(self.handle), ZUMAVO_WS_SDK_OK);
        self.connection = state_of(self.handle).connection;
    });
    ASSERT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);
    ASSERT_TRUE(eventually([&] { return seen.connection.load() != -1; }, 5s));
    EXPECT_EQ(seen.connection.load(), ZUMAVO_WS_SDK_CLOSED);
    // Closing from inside the callback does not wait for the service's answer, so code 1000 may
    // show up only after the callback has returned.
    EXPECT_TRUE(eventually([&] { return state_of(handle.get()).end_close_code == 1000; }, 2s));
}

TEST(State, BadArgumentsAndTheVersion) {
    auto handle = make_handle(false);
    ZumavoWsSdkState state{};
    EXPECT_EQ(zumavo_ws_sdk_get_state(nullptr, &state), ZUMAVO_WS_SDK_E_ARGUMENT);
    EXPECT_EQ(zumavo_ws_sdk_get_state(handle.get(), nullptr), ZUMAVO_WS_SDK_E_ARGUMENT);
    state.size = offsetof(ZumavoWsSdkState, end_reason) - 1;
    EXPECT_EQ(zumavo_ws_sdk_get_state(handle.get(), &state), ZUMAVO_WS_SDK_E_ARGUMENT);

    // An older, shorter record is filled no further than its size, its end
    // reason cut and terminated within it; a newer, longer one as far as this
    // library's record goes. size says how far.
    ASSERT_EQ(open_local(handle.get(), test_support::refused_port()), ZUMAVO_WS_SDK_E_CONNECT);
    const std::string reason = zumavo_ws_sdk_status_text(ZUMAVO_WS_SDK_E_CONNECT);
    constexpr std::uint32_t reason_at = offsetof(ZumavoWsSdkState, end_reason);
    // reason_at + END_REASON_SIZE: the record before the outage fields were
    // appended; 200: before the clock's.
    for (const std::uint32_t size : {reason_at, reason_at + 4, reason_at + 100, reason_at + ZUMAVO_WS_SDK_END_REASON_SIZE,
                                     std::uint32_t{200}, std::uint32_t{sizeof state}, std::uint32_t{sizeof state + 8}}) {
        SCOPED_TRACE(size);
        unsigned char bytes[sizeof(ZumavoWsSdkState) + 16];
        std::memset(bytes, 0xAB, sizeof bytes);
        std::memcpy(bytes, &size, sizeof size);
        EXPECT_EQ(zumavo_ws_sdk_get_state(handle.get(), reinterpret_cast<ZumavoWsSdkState*>(bytes)),
                  ZUMAVO_WS_SDK_OK);
        const std::uint32_t filled = std::min<std::uint32_t>(size, sizeof state);
        std::uint32_t size_after = 0;
        std::memcpy(&size_after, bytes, sizeof size_after);
        EXPECT_EQ(size_after, filled);
        EXPECT_EQ(bytes[filled], 0xAB);
        if (filled > reason_at) {
            const char* line = reinterpret_cast<const char*>(bytes + reason_at);
            const std::size_t room = std::min<std::size_t>(filled - reason_at, ZUMAVO_WS_SDK_END_REASON_SIZE);
            ASSERT_NE(std::memchr(line, '\0', room), nullptr);
            EXPECT_EQ(std::string{line}, reason.substr(0, room - 1));
        }
    }

    EXPECT_EQ(zumavo_ws_sdk_set_state_callback(nullptr, nullptr, nullptr), ZUMAVO_WS_SDK_E_ARGUMENT);
    const std::string version =
        text(ZUMAVO_WS_SDK_VERSION_MAJOR, '.', ZUMAVO_WS_SDK_VERSION_MINOR, '.', ZUMAVO_WS_SDK_VERSION_PATCH);
    EXPECT_EQ(zumavo_ws_sdk_version(), version);
}

}  // namespace
