// Frames, malformed messages and unexpected closes, against a real pose_service.
#include <callback_recorder.hpp>
#include <pose_service_process.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::CallbackEvent;
using test_support::CallbackRecorder;
using test_support::make_handle;
using test_support::one_to;
using test_support::open_local;
using test_support::PoseService;

// The close callback is the point to wait for: the service ends the connection after its last
// frame, so once the close is recorded the events can be compared with the whole run of 40.
TEST(FrameDelivery, EveryFrameOnceInOrderAndLastFrameCopied) {
    PoseService service{{"--rate", "500", "--frames", "40", "--end", "close"}};
    CallbackRecorder recorder;
    auto handle = make_handle(false);
    recorder.attach(handle.get());

    QuatMsg copy{};
    // Both arguments are valid here, so the answer is about the missing frame and not about the
    // call.
    EXPECT_EQ(zumavo_ws_sdk_get_last_msg(handle.get(), &copy), ZUMAVO_WS_SDK_E_NO_FRAME);
    ASSERT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);
    // The service closing the connection is, for us, an unexpected close.
    ASSERT_TRUE(recorder.wait_for_closes(1, 10s));

    // One comparison with 1 to 40 rules out a lost, a repeated and a reordered frame together.
    EXPECT_EQ(recorder.sequences(), one_to(40));
    const auto events = recorder.events();
    EXPECT_EQ(events.back().kind, CallbackEvent::Kind::close);
    // The close at the back is left out, as the loop compares frames only. With 41 events i runs
    // from 1 to 39, and events[i] is frame i + 1, which is the number the message prints.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_GE(events[i].timestamp_ms, events[i - 1].timestamp_ms) << "frame " << i + 1;
    }

    ASSERT_EQ(zumavo_ws_sdk_get_last_msg(handle.get(), &copy), ZUMAVO_WS_SDK_OK);
    EXPECT_EQ(wire::frame_sequence(copy), 40u);
    // The event before the closing one is frame 40, so the copy must carry that frame's stamp as
    // the callback saw it.
    EXPECT_EQ(copy.timestamp_ms, events[events.size() - 2].timestamp_ms);
    // Without reconnection the handle is closed now.
    EXPECT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_E_NOT_OPEN);
}

// Each call has one null and one valid argument, so each check is met alone. The handle was never
// opened, so the second call also shows that the null is reported ahead of E_NO_FRAME.
TEST(FrameDelivery, GetLastMsgRejectsNullPointers) {
    auto handle = make_handle(false);
    QuatMsg copy{};
    EXPECT_EQ(zumavo_ws_sdk_get_last_msg(nullptr, &copy), ZUMAVO_WS_SDK_E_ARGUMENT);
    EXPECT_EQ(zumavo_ws_sdk_get_last_msg(handle.get(), nullptr), ZUMAVO_WS_SDK_E_ARGUMENT);
}

TEST(FrameDelivery, LastFrameIsForgottenByTheNextOpen) {
    PoseService service{{"--rate", "500", "--frames", "3"}};
    // An open against this service fails with a timeout, so no new frame can replace the old one
    // before the last check.
    PoseService stalled{{"--stall-handshake"}};
    CallbackRecorder recorder;
    auto handle = make_handle(false);
    recorder.attach(handle.get());
    ASSERT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);
    ASSERT_TRUE(recorder.wait_for_closes(1, 10s));
    QuatMsg copy{};
    // The frame is still readable after the connection has ended. Without this step the E_NO_FRAME
    // below could not be put down to the second open.
    ASSERT_EQ(zumavo_ws_sdk_get_last_msg(handle.get(), &copy), ZUMAVO_WS_SDK_OK);
    // "Since open": a failed open still starts afresh.
    EXPECT_EQ(open_local(handle.get(), stalled.port()), ZUMAVO_WS_SDK_E_TIMEOUT);
    EXPECT_EQ(zumavo_ws_sdk_get_last_msg(handle.get(), &copy), ZUMAVO_WS_SDK_E_NO_FRAME);
}

struct MalformedCase {
    const char* name;
    std::vector<std::string> inject;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of MalformedCase;
// without it a failing case is shown as raw bytes.
void PrintTo(const MalformedCase& c, std::ostream* out) { *out << c.name; }

class MalformedMessages : public ::testing::TestWithParam<MalformedCase> {};

// Messages that are not frames are skipped; the frames around them all arrive.
TEST_P(MalformedMessages, AreIgnoredAndFramesAroundThemArrive) {
    // Each kind adds its own pair of arguments: all_small_kinds appends --inject short --inject
    // text --inject long to these six.
    std::vector<std::string> args{"--rate", "500", "--frames", "25", "--end", "close"};
    for (const auto& kind : GetParam().inject) {
        args.push_back("--inject");
        args.push_back(kind);
    }
    PoseService service{args};
    CallbackRecorder recorder;
    auto handle = make_handle(false);
    recorder.attach(handle.get());
    ASSERT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);
    ASSERT_TRUE(recorder.wait_for_closes(1, 10s));
    // An injected message that reached the pose callback would add an entry here, and one that
    // ended the connection would cut the run short of 25.
    EXPECT_EQ(recorder.sequences(), one_to(25));
    EXPECT_EQ(recorder.close_count(), 1u);
}

// The last argument names each case, and GoogleTest needs those names to be unique within the
// suite.
INSTANTIATE_TEST_SUITE_P(
    Kinds, MalformedMessages,
    ::testing::Values(MalformedCase{"short_binary", {"short"}}, MalformedCase{"long_binary", {"long"}},
                      MalformedCase{"text", {"text"}},
                      MalformedCase{"all_small_kinds", {"short", "text", "long"}}),
    [](const auto& case_info) { return std::string{case_info.param.name}; });

TEST(FrameDelivery, OversizeMessageEndsTheConnectionOnce) {
    PoseService service{{"--rate", "500", "--frames", "50", "--inject", "oversize"}};
    CallbackRecorder recorder;
    auto handle = make_handle(false);
    recorder.attach(handle.get());
    ASSERT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);
    ASSERT_TRUE(recorder.wait_for_closes(1, 10s));
    // The oversize message follows the first frame; nothing after it is read.
    EXPECT_EQ(recorder.sequences(), one_to(1));
    EXPECT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_E_NOT_OPEN);
    // Counted after the close call, so a second callback caused by that call would show too.
    EXPECT_EQ(recorder.close_count(), 1u);
}

struct DropCase {
    const char* name;
    const char* end;
};

void PrintTo(const DropCase& c, std::ostream* out) { *out << c.name; }

// The fixture holds no state. Each test on it runs once for each way the service can end a
// connection.
class ServiceEnds : public ::testing::TestWithParam<DropCase> {};

TEST_P(ServiceEnds, WithoutReconnectionCloseCallbackOnceAndNoMoreFrames) {
    PoseService service{{"--rate", "500", "--frames", "10", "--end", GetParam().end}};
    CallbackRecorder recorder;
    auto handle = make_handle(false);
    recorder.attach(handle.get());
    ASSERT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);
    ASSERT_TRUE(recorder.wait_for_closes(1, 10s));
    EXPECT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_E_NOT_OPEN);
    EXPECT_EQ(recorder.sequences(), one_to(10));
    EXPECT_EQ(recorder.close_count(), 1u);
    // The log has one such entry for each connection, so a single one shows that the handle did
    // not try again.
    EXPECT_EQ(test_support::count_of(service.stop_and_log(), " from "), 1u);
}

// Each connection of the service sends 5 frames and ends; with reconnection
// the handle comes back each time: exactly one close callback per loss, each
// followed by a new connection whose sequence starts at 1 again.
TEST_P(ServiceEnds, WithReconnectionFramesResumeOnANewConnection) {
    PoseService service{{"--rate", "500", "--frames", "5", "--end", GetParam().end}};
    CallbackRecorder recorder;
    auto handle = make_handle(true);
    recorder.attach(handle.get());
    ASSERT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);
    // At 5 frames a connection, 15 frames take at least three connections, and so at least two
    // losses in between.
    ASSERT_TRUE(recorder.wait_for_frames(15, 15s));
    EXPECT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_OK);

    const auto events = recorder.events();
    // The number the next frame must have. It stands at 6 after a connection's fifth frame, which
    // is what a close must find, and then goes back to 1. Our own close may cut the last
    // connection short; a callback for it would find a smaller number and fail.
    std::uint32_t expected = 1;
    for (const auto& event : events) {
        if (event.kind == CallbackEvent::Kind::close) {
            EXPECT_EQ(expected, 6u) << "close callback before the connection's 5 frames";
            expected = 1;
        } else {
            EXPECT_EQ(event.sequence, expected);
            ++expected;
        }
    }
    EXPECT_GE(CallbackRecorder::closes_in(events), 2u);
    // Each sequence restart came from a connection of its own.
    const auto sequences = recorder.sequences();
    const auto restarts = static_cast<std::size_t>(std::count(sequences.begin(), sequences.end(), 1u));
    // At least, not exactly: a connection made just before our close may be logged without having
    // delivered its first frame.
    EXPECT_GE(test_support::count_of(service.stop_and_log(), " from "), restarts);
}

INSTANTIATE_TEST_SUITE_P(Ends, ServiceEnds,
                         ::testing::Values(DropCase{"close_frame", "close"},
                                           DropCase{"abrupt_drop", "drop"}),
                         [](const auto& case_info) { return std::string{case_info.param.name}; });

TEST(FrameDelivery, SilentServiceIsFoundDead) {
    // No --end is given: the service goes quiet after frame 5, and it is the handle's idle timeout
    // that has to produce the close.
    PoseService service{{"--rate", "200", "--silent-after", "5"}};
    CallbackRecorder recorder;
    auto handle = make_handle(false);
    recorder.attach(handle.get());
    ASSERT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);
    // Idle timeout 3 s with a ping at half-time; the wait leaves room for a slow machine.
    ASSERT_TRUE(recorder.wait_for_closes(1, 10s));
    EXPECT_EQ(recorder.sequences(), one_to(5));
}

}  // namespace
