// What a client receives from pose_service: frames, motion, injected
// messages, and the end of the stream.
#include "running_service.hpp"
#include "ws_test_client.hpp"

#include "wire/frame_codec.hpp"

#include <gtest/gtest.h>
#include <boost/asio/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <thread>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <span>
#include <vector>

namespace pose_service_test {
namespace {

namespace net = boost::asio;

// The stamps come from another process, so only the system clock can be compared with them; a
// steady clock has no agreed starting point.
std::uint64_t wall_clock_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// The payload must be exactly a frame long, as the span takes its length on trust; read_frames
// checks the size first.
QuatMsg decoded(const Message& message) {
    QuatMsg msg{};
    wire::decode_frame(
        std::span<const std::byte, wire::frame_size>{
            reinterpret_cast<const std::byte*>(message.payload.data()), wire::frame_size},
        msg);
    return msg;
}

// Component order is that of the wire, with w last, so values read from a frame can be listed
// straight into it.
struct Quat {
    double x, y, z, w;
};

// Joints lie one after another as four floats of 16 bytes in all, so joint 2 starts at byte 32.
// The bytes are copied out because pose_data need not be aligned for floats. The index must be
// below wire::joint_count.
Quat joint(const QuatMsg& msg, std::size_t index) {
    float q[4];
    std::memcpy(q, msg.pose_data + index * sizeof q, sizeof q);
    return {q[0], q[1], q[2], q[3]};
}

double norm(const Quat& q) { return std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w); }

// The body's forward axis (+z) turned by q.
std::array<double, 3> forward(const Quat& q) {
    // This is the third column of the rotation matrix and holds for unit quaternions only. A
    // quarter turn about +y, with y = w = √½, gives {1, 0, 0}: the body faces along +x.
    return {2 * (q.x * q.z + q.w * q.y), 2 * (q.y * q.z - q.w * q.x),
            1 - 2 * (q.x * q.x + q.y * q.y)};
}

// Reads n messages that must all be frames.
std::vector<QuatMsg> read_frames(WsTestClient& client, std::size_t n) {
    std::vector<QuatMsg> frames;
    for (std::size_t i = 0; i < n; ++i) {
        const Message message = client.read();
        // EXPECT and not ASSERT, which can only be used in functions returning void. After a
        // failure the caller gets fewer frames than it asked for and has to assert the count
        // itself.
        EXPECT_FALSE(message.ec) << "frame " << i + 1 << ": " << message.ec.message();
        EXPECT_FALSE(message.text) << "frame " << i + 1;
        EXPECT_EQ(message.payload.size(), wire::frame_size) << "frame " << i + 1;
        // A message of the wrong size must not reach decoded, which would read beyond its end.
        if (message.ec || message.payload.size() != wire::frame_size) break;
        frames.push_back(decoded(message));
    }
    return frames;
}

// The stamps: the wall clock when the frame is made, or, for tests of a
// client's clock estimate, a clock ahead or behind by --clock-offset-ms and a
// frame made --send-delay-ms before it is sent.
struct StampCase {
    const char* name;
    // Added after the common options of the test, so they need to list only what differs.
    std::vector<std::string> options;
    std::int64_t shift_ms;  // of the stamps from our wall clock
};

// GoogleTest finds this by its name and signature and prints the case's name in failures, where it
// would otherwise dump the struct's bytes.
void PrintTo(const StampCase& c, std::ostream* out) { *out << c.name; }

class Stamps : public ::testing::TestWithParam<StampCase> {};

TEST_P(Stamps, FramesCarrySequenceNumbersFromOneAndWallClockTimestamps) {
    std::vector<std::string> options{"--rate", "200", "--frames", "12"};
    options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
    RunningService service{options};
    WsTestClient client{service.port()};
    // The sum is made in signed arithmetic because the shift may be negative: with -5000, a clock
    // reading of 12000 becomes 7000.
    const auto shifted = [](std::uint64_t ms) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(ms) + GetParam().shift_ms); };
    // Taken before connecting, and its counterpart after the last frame is read. Both are shifted
    // like the stamps, so every stamp must lie between them.
    const std::uint64_t before = shifted(wall_clock_ms());
    ASSERT_FALSE(client.open());

    const auto frames = read_frames(client, 12);
    const std::uint64_t after = shifted(wall_clock_ms());

    ASSERT_EQ(frames.size(), 12u);
    std::uint64_t previous = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(wire::frame_sequence(frames[i]), i + 1);
        EXPECT_GE(frames[i].timestamp_ms, before);
        EXPECT_LE(frames[i].timestamp_ms, after);
        // Equal stamps are allowed: frames are 5 ms apart, but late ones may be made within the
        // same millisecond.
        EXPECT_GE(frames[i].timestamp_ms, previous) << "timestamps never go back";
        previous = frames[i].timestamp_ms;
    }
}

// The last case adds both effects: 3700 ahead less 40 for the delay makes 3660. The offset is
// given once joined by an equals sign and once as a separate argument, so both spellings are
// covered.
INSTANTIATE_TEST_SUITE_P(
    Cases, Stamps,
    ::testing::Values(StampCase{"our_clock", {}, 0},
                      StampCase{"behind", {"--clock-offset-ms=-5000"}, -5000},
                      StampCase{"ahead", {"--clock-offset-ms", "3700"}, 3700},
                      StampCase{"sent_late", {"--send-delay-ms", "40"}, -40},
                      StampCase{"ahead_and_sent_late", {"--clock-offset-ms", "3700", "--send-delay-ms", "40"}, 3660}),
    [](const auto& test) { return std::string{test.param.name}; });

TEST(Streaming, WalkingMotionIsUnitRotationsOnACircleFacingTheWayItMoves) {
    RunningService service{{"--rate", "100", "--frames", "30"}};
    WsTestClient client{service.port()};
    ASSERT_FALSE(client.open("/pose?app=test&uid=0"));  // uid 0 walks the circle about the origin
    const auto frames = read_frames(client, 30);
    ASSERT_EQ(frames.size(), 30u);

    for (const QuatMsg& f : frames) {
        const double radius = std::hypot(f.trans[0], f.trans[2]);
        EXPECT_NEAR(radius, 1.5, 1e-3);
        EXPECT_GT(f.trans[1], 0.85);  // pelvis height above the y = 0 ground
        EXPECT_LT(f.trans[1], 1.0);
        const Quat root{f.root_quat_xyzw[0], f.root_quat_xyzw[1], f.root_quat_xyzw[2],
                        f.root_quat_xyzw[3]};
        EXPECT_NEAR(norm(root), 1.0, 1e-5);
        // With x and z at zero, a unit quaternion can only turn about y, so the body stays
        // upright.
        EXPECT_NEAR(root.x, 0.0, 1e-6) << "the root turns about the vertical only";
        EXPECT_NEAR(root.z, 0.0, 1e-6);
        for (std::size_t j = 0; j < wire::joint_count; ++j) {
            EXPECT_NEAR(norm(joint(f, j)), 1.0, 1e-5) << "joint " << j;
        }
    }

    // Facing: between nearby frames the walker moves along its forward axis.
    int compared = 0;
    // Written as i + 1 < size, since size() - 1 would wrap round to a huge number for an empty
    // vector.
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
        const double dx = frames[i + 1].trans[0] - frames[i].trans[0];
        const double dz = frames[i + 1].trans[2] - frames[i].trans[2];
        const double step = std::hypot(dx, dz);
        // Below 1 mm, rounding could spoil the direction. At 0.3 m the chord of the 1.5 m circle
        // turns about 0.1 rad from the starting heading, a cosine of 0.995, still well within the
        // limit checked below.
        if (step < 1e-3 || step > 0.3) continue;  // too close to tell, or a long pause between
        const auto& r = frames[i].root_quat_xyzw;
        const auto ahead = forward({r[0], r[1], r[2], r[3]});
        // The dot product of the unit forward axis and the step, divided by the step's length, is
        // the cosine of the angle between them; 0.95 allows about 18 degrees.
        EXPECT_GT((ahead[0] * dx + ahead[2] * dz) / step, 0.95) << "frame " << i + 1;
        ++compared;
    }
    // Guards against a pass in which every pair was skipped; 30 frames give 29 pairs.
    EXPECT_GE(compared, 10);

    // The legs swing: the left hip's rotation changes over 0.3 s of walking.
    const Quat first_hip = joint(frames.front(), 0);
    const Quat last_hip = joint(frames.back(), 0);
    // x and w are the components that change when a joint swings about its x axis.
    EXPECT_GT(std::abs(first_hip.x - last_hip.x) + std::abs(first_hip.w - last_hip.w), 1e-3);
}

struct EndCase {
    std::string name;
    std::vector<std::string> options;
    std::size_t frames;
    bool close_frame;
};

class StreamEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(StreamEndTest, EndsAfterTheGivenFramesAsAsked) {
    const EndCase& c = GetParam();
    RunningService service{c.options};
    WsTestClient client{service.port()};
    ASSERT_FALSE(client.open());

    // With no frames expected this reads nothing, so the next read already sees the end of the
    // stream.
    const auto frames = read_frames(client, c.frames);
    ASSERT_EQ(frames.size(), c.frames);
    const Message end = client.read();

    if (c.close_frame) {
        // A close frame is reported as error::closed, and its code must be the normal one, 1000.
        // The count of frames alone would not tell this from a drop.
        EXPECT_EQ(end.ec, websocket::error::closed) << end.ec.message();
        EXPECT_EQ(client.close_reason().code, websocket::close_code::normal);
    } else {
        EXPECT_TRUE(end.ec == net::error::eof || end.ec == net::error::connection_reset)
            << "expected the TCP connection to end without a close frame, got " << end.ec.message();
    }
    EXPECT_EQ(service.stop(SIGTERM), 0);
    // The service is stopped first so that its log is complete. The number it reports as sent must
    // agree with what arrived, also after a drop.
    EXPECT_NE(
        service.err().find("connection 1 ended: " + std::to_string(c.frames) + " frames sent"),
        std::string::npos)
        << service.err();
}

// The same case with and without "--end close" shows that a close frame is the default ending.
INSTANTIATE_TEST_SUITE_P(
    Ends, StreamEndTest,
    ::testing::Values(
        EndCase{"CloseFrame", {"--rate", "500", "--frames", "5"}, 5, true},
        EndCase{
            "CloseFrameExplicit", {"--rate", "500", "--frames", "5", "--end", "close"}, 5, true},
        EndCase{"Drop", {"--rate", "500", "--frames", "5", "--end", "drop"}, 5, false},
        EndCase{"CloseWithoutFrames", {"--frames", "0"}, 0, true},
        EndCase{"DropWithoutFrames", {"--frames", "0", "--end", "drop"}, 0, false},
        EndCase{"FloodThenClose", {"--flood", "--frames", "300"}, 300, true},
        // The flood gathers frames into large writes: none may be lost at the drop.
        EndCase{"FloodThenDrop", {"--flood", "--frames", "300", "--end", "drop"}, 300, false}),
    [](const auto& test) { return test.param.name; });

// Paced and flooded (where frames go in batches written below the WebSocket).
class InjectionTest : public ::testing::TestWithParam<std::string> {};

TEST_P(InjectionTest, InjectedKindsFollowEveryNthFrameInTheOrderGiven) {
    // "short" is asked for twice, but the expected list below has it once, at its first place: a
    // repeated kind is not sent twice.
    RunningService service{{GetParam(), "--frames", "4", "--inject-every", "2", "--inject",
                            "oversize", "--inject", "short", "--inject", "text", "--inject", "long",
                            "--inject", "short"}};
    WsTestClient client{service.port()};
    client.read_message_max(1 << 20);  // to see the oversize message whole
    ASSERT_FALSE(client.open());

    // An empty sequence marks a message that is no valid frame. The size is not compared for text,
    // whose length the test leaves open.
    struct Expected {
        bool text;
        std::size_t size;
        std::optional<std::uint32_t> sequence;
    };
    const Expected injected[] = {
        {false, 70000, {}}, {false, 407, {}}, {true, 0, {}}, {false, 409, {}}};
    // Twelve messages in all: frames 1 and 2, the four injected ones, frames 3 and 4, and the four
    // again. The injected ones take no sequence number, so the second pair goes on at 3.
    std::vector<Expected> expected{{false, 408, 1}, {false, 408, 2}};
    expected.insert(expected.end(), std::begin(injected), std::end(injected));
    expected.insert(expected.end(), {{false, 408, 3}, {false, 408, 4}});
    expected.insert(expected.end(), std::begin(injected), std::end(injected));

    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Message message = client.read();
        ASSERT_FALSE(message.ec) << "message " << i + 1 << ": " << message.ec.message();
        EXPECT_EQ(message.text, expected[i].text) << "message " << i + 1;
        if (expected[i].text) {
            EXPECT_FALSE(message.payload.empty());
        } else {
            EXPECT_EQ(message.payload.size(), expected[i].size) << "message " << i + 1;
        }
        // Two empty optionals compare equal, so this also checks that no injected message passes
        // as a frame.
        EXPECT_EQ(frame_sequence_of(message), expected[i].sequence) << "message " << i + 1;
    }
    EXPECT_EQ(client.read().ec, websocket::error::closed) << "--frames counts valid frames only";
}

// Test names may hold only letters, digits and underscores, so the option strings are mapped to
// words.
INSTANTIATE_TEST_SUITE_P(Streaming, InjectionTest, ::testing::Values("--rate=500", "--flood"),
                         [](const auto& test) { return test.param == "--flood" ? "Flood" : "Paced"; });

TEST(Streaming, ClientsAtOnceEachGetTheirOwnSequenceAndLogLine) {
    RunningService service{{"--rate", "200", "--frames", "3"}};
    std::vector<std::unique_ptr<WsTestClient>> clients;
    // Opened one after another, so the service's connection numbers 1 to 3 match the order here,
    // with uids 101 to 103.
    for (int uid = 1; uid <= 3; ++uid) {
        clients.push_back(std::make_unique<WsTestClient>(service.port()));
        ASSERT_FALSE(clients.back()->open("/pose?app=walker%20" + std::to_string(uid) +
                                          "&uid=" + std::to_string(100 + uid)));
    }
    for (auto& client : clients) {
        const auto frames = read_frames(*client, 3);
        ASSERT_EQ(frames.size(), 3u);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(wire::frame_sequence(frames[i]), i + 1);
        }
        EXPECT_EQ(client->read().ec, websocket::error::closed);
    }

    EXPECT_EQ(service.stop(SIGTERM), 0);
    for (int id = 1; id <= 3; ++id) {
        const std::string opened = "connection " + std::to_string(id) + " from 127.0.0.1:";
        // The %20 of the request appears in the log as a space. The line break added in the search
        // makes the uid end the line, so a longer number would not match.
        const std::string who =
            " app=walker " + std::to_string(id) + " uid=" + std::to_string(100 + id);
        EXPECT_NE(service.err().find(opened), std::string::npos) << service.err();
        EXPECT_NE(service.err().find(who + "\n"), std::string::npos) << service.err();
        EXPECT_NE(service.err().find("connection " + std::to_string(id) + " ended: 3 frames sent"),
                  std::string::npos)
            << service.err();
    }
}

// "connection ID ended: F frames sent, S skipped (" read back from the log.
struct EndCounts {
    // skipped stays 0 when the log line has no skipped part.
    std::uint64_t sent = 0, skipped = 0;
};

std::optional<EndCounts> end_counts(const std::string& log, int id) {
    // The text after the number keeps connection 1 from matching the line of connection 11.
    const std::string start = "connection " + std::to_string(id) + " ended: ";
    const auto at = log.find(start);
    if (at == std::string::npos) return std::nullopt;
    EndCounts counts;
    char tail[32] = {};
    const std::string line = log.substr(at + start.size(), log.find('\n', at) - at - start.size());
    // "%1s" skips the blank and reads one character, so the bracket proves the whole phrase before
    // it matched. "200 frames sent, 7 skipped (" gives 200, 7 and the bracket, three values in
    // all.
    if (std::sscanf(line.c_str(), "%" SCNu64 " frames sent, %" SCNu64 " skipped %1s", &counts.sent,
                    &counts.skipped, tail) == 3 &&
        tail[0] == '(') {
        return counts;
    }
    // The shorter form, without skipped frames. A line in the longer form puts a comma after
    // "sent" and so cannot pass here with its skipped count lost.
    if (std::sscanf(line.c_str(), "%" SCNu64 " frames sent %1s", &counts.sent, tail) == 2 && tail[0] == '(') {
        return counts;
    }
    return std::nullopt;
}

TEST(Streaming, ReaderThatFallsBehindGetsFramesSkippedAndCountedNotQueued) {
    constexpr int rate = 2000;
    RunningService service{{"--rate", std::to_string(rate)}};
    WsTestClient client{service.port()};
    // A small window, so the service's socket fills long before its memory would.
    client.tcp().socket().open(net::ip::tcp::v4());
    // The option needs an open socket and has to be set before connecting, since the receive
    // buffer bears on the window TCP offers from the handshake on.
    client.tcp().socket().set_option(net::socket_base::receive_buffer_size(4096));
    ASSERT_FALSE(client.open());
    const auto paused_at = std::chrono::steady_clock::now();
    // About 3000 frames fall due in this time at 2000 a second, while nothing is read.
    std::this_thread::sleep_for(1500ms);

    // What was written while the client slept arrives whole and in order, then the stream goes on.
    std::uint32_t expected = 1;
    for (; expected <= 3000; ++expected) {
        const Message message = client.read();
        // The numbers must run on without a gap although frames were skipped: a skipped frame uses
        // up no sequence number, and only the log tells of it.
        ASSERT_EQ(frame_sequence_of(message), expected) << message.ec.message();
    }
    ASSERT_FALSE(client.close());
    const std::chrono::duration<double> streamed = std::chrono::steady_clock::now() - paused_at;

    EXPECT_EQ(service.stop(SIGTERM), 0);
    const auto counts = end_counts(service.err(), 1);
    ASSERT_TRUE(counts) << service.err();
    EXPECT_GT(counts->skipped, 0u) << service.err();
    // Frames fell due all along, sent or skipped: far more than the socket took while the client slept.
    EXPECT_GT(counts->sent + counts->skipped, static_cast<std::uint64_t>(0.3 * rate * streamed.count()))
        << service.err();
    // For 2 s of streaming the sum must lie between 1200 and 6100. The upper bound shows that
    // missed frames are not counted more than once; the added 100 covers short runs.
    EXPECT_LT(counts->sent + counts->skipped, static_cast<std::uint64_t>(1.5 * rate * streamed.count()) + 100)
        << service.err();
}

TEST(Streaming, ClientsThatStopReadingHoldUpNeitherANewClientNorEachOther) {
    constexpr int rate = 2000;
    constexpr int stalled_count = 50;
    RunningService service{{"--rate", std::to_string(rate)}};
    // Holds the stalled clients open to the end of the test, so the newcomer is served beside them
    // and the service stops with all 50 still connected.
    std::vector<std::unique_ptr<WsTestClient>> stalled;
    for (int i = 0; i < stalled_count; ++i) {
        stalled.push_back(std::make_unique<WsTestClient>(service.port()));
        stalled.back()->tcp().socket().open(net::ip::tcp::v4());
        stalled.back()->tcp().socket().set_option(net::socket_base::receive_buffer_size(4096));
        ASSERT_FALSE(stalled.back()->open()) << "client " << i + 1;
    }
    std::this_thread::sleep_for(1500ms);  // every stalled socket is full by now

    WsTestClient newcomer{service.port()};
    ASSERT_FALSE(newcomer.open());
    // The sequence must start at 1 and have no gap, so the newcomer has its own count and keeps
    // up.
    for (std::uint32_t i = 1; i <= 200; ++i) ASSERT_EQ(frame_sequence_of(newcomer.read()), i);
    ASSERT_FALSE(newcomer.close());

    EXPECT_EQ(service.stop(SIGTERM), 0);
    for (int id = 1; id <= stalled_count; ++id) {
        const auto counts = end_counts(service.err(), id);
        ASSERT_TRUE(counts) << "connection " << id << "\n" << service.err();
        EXPECT_GT(counts->skipped, 0u) << "connection " << id;
    }
    // The newcomer was the last to connect, so its number is 51.
    const auto counts = end_counts(service.err(), stalled_count + 1);
    ASSERT_TRUE(counts) << service.err();
    // At least and not exactly 200: more frames may have gone out before the client's close
    // arrived.
    EXPECT_GE(counts->sent, 200u);
}

TEST(Streaming, AppNameBytesThatCouldBreakTheLogAreEscaped) {
    RunningService service{{"--frames", "0"}};
    WsTestClient client{service.port()};
    // %0A decodes to a line break and %5C to a backslash. Written raw, the first would start a log
    // line that looks like the end of a connection 9.
    ASSERT_FALSE(client.open("/pose?app=a%0Aconnection%209%20ended%5C&uid=-7"));
    EXPECT_EQ(client.read().ec, websocket::error::closed);

    EXPECT_EQ(service.stop(SIGTERM), 0);
    // The backslash is escaped as well, so text that merely spells out \x0A cannot be taken for an
    // escaped line break. The closing line break is a separate ordinary literal, as a raw string
    // would keep its two characters as they are.
    EXPECT_NE(service.err().find(R"( app=a\x0Aconnection 9 ended\x5C uid=-7)"
                                 "\n"),
              std::string::npos)
        << service.err();
    EXPECT_EQ(service.err().find("\nconnection 9"), std::string::npos);
}

}  // namespace
}  // namespace pose_service_test
