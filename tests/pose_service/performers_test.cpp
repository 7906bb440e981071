// Each uid its own performer: uid 0 the walk as it always was, byte for
// byte; the others elsewhere on the floor, each with a take or a drop of its
// own when the command line gives one.
#include "running_service.hpp"
#include "ws_test_client.hpp"

#include "take_file.hpp"
#include "wire/frame_codec.hpp"

#include <gtest/gtest.h>
#include <boost/asio/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pose_service_test {
namespace {

namespace net = boost::asio;

// FNV-1a over a frame's pose, up to its sequence number.
std::uint64_t pose_hash(const std::string& payload) {
    std::uint64_t h = 1469598103934665603u;
    // The hash stops before the sequence number, which counts per connection, so one moment of the
    // walk gives one hash whichever frame of a stream carries it. The payload must hold at least
    // sequence_offset bytes; read_payloads keeps only messages that passed as frames.
    for (std::size_t i = 0; i < wire::sequence_offset; ++i) {
        // Plain char may be signed. Without the cast a byte of 0x80 or more would be sign-extended
        // and flip the upper 56 bits of the hash as well.
        h ^= static_cast<unsigned char>(payload[i]);
        h *= 1099511628211u;
    }
    return h;
}

// uid 0's poses at --rate 4, the walk's moments k × 0.25 s from the service's
// start, k = 0 … 39, as the walk made them before there were performers.
constexpr std::array<std::uint64_t, 40> walk_at_4_hz{
    0x1adb33b5669fa59du, 0x7adece4aca3dc526u, 0xfcdebd468f2cad46u, 0x88fd6acfcc154920u,
    0x916de3f4b2465d72u, 0x1b81776c0e97c614u, 0x1b9d9e1ad2333dd1u, 0xbfba8566fdc587c8u,
    0xb929b2104eeb95dbu, 0x1f9c4aba6c255e24u, 0xcfb8502f606cf7e8u, 0x6ecfcc076061a849u,
    0xb04c6b177e5966a4u, 0xdda0bfffc5232fa0u, 0x9d25896debb9a6b2u, 0x8dd1f0d35da245f7u,
    0x64808c7ac89f99eau, 0x5ed16747ef216fe7u, 0x98b51163de39fe56u, 0xd586c366c4b1b702u,
    0x1f8f7c842add6a21u, 0xe6e699da2feced8cu, 0x2cd3881c0c43b833u, 0x81a8d63a6bb7ce19u,
    0x1f3a8a55bcb3d5a6u, 0xf511f5fc003e1b93u, 0x2bcc59bd3c818f8cu, 0xe114eba6d56eaa3eu,
    0xfcd28076e21a4a9fu, 0xf326a00252949451u, 0x677e30e56546f328u, 0x8d286cb147618106u,
    0xf7db74709bada4dbu, 0xe01e60b844d59886u, 0xe457d3e512c8b3fbu, 0x0867d910ef7524f4u,
    0xe42ed498290d1e49u, 0x57c22293d91b7a9eu, 0xf18cf9ccd64a9f0cu, 0xe36f307189639522u,
};

// Gives the index k of the walk's moment that this pose matches bit for bit, so k = 5 is the pose
// at 1.25 s. Poses later than k = 39, at 9.75 s, and poses of other performers give nullopt.
std::optional<std::size_t> walk_moment_of(const std::string& payload) {
    const auto at = std::find(walk_at_4_hz.begin(), walk_at_4_hz.end(), pose_hash(payload));
    if (at == walk_at_4_hz.end()) return std::nullopt;
    return static_cast<std::size_t>(at - walk_at_4_hz.begin());
}

QuatMsg decoded(const std::string& payload) {
    QuatMsg msg{};
    // The span has a fixed extent and does not check the string's length, so the payload must be a
    // whole frame of frame_size bytes.
    wire::decode_frame(std::span<const std::byte, wire::frame_size>{
                           reinterpret_cast<const std::byte*>(payload.data()), wire::frame_size},
                       msg);
    return msg;
}

// A negative uid keeps its sign in the query: -3 gives "/pose?app=test&uid=-3".
std::string target_of(std::int64_t uid) { return "/pose?app=test&uid=" + std::to_string(uid); }

// Reads n frames' payloads; fewer when the stream ends or sends something else.
std::vector<std::string> read_payloads(WsTestClient& client, std::size_t n) {
    std::vector<std::string> payloads;
    for (std::size_t i = 0; i < n; ++i) {
        Message message = client.read();
        // The message that stops the loop has been read and is lost to the caller, who sees only a
        // short vector. The callers therefore assert the count before they index into it.
        if (!frame_sequence_of(message)) break;
        payloads.push_back(std::move(message.payload));
    }
    return payloads;
}

// Distance over the floor only: the height, trans[1], is left out. Offsets of 3 m in x and 4 m in
// z give 5 m.
double pelvis_distance(const QuatMsg& a, const QuatMsg& b) {
    return std::hypot(a.trans[0] - b.trans[0], a.trans[2] - b.trans[2]);
}

TEST(Performers, UidZeroIsTheWalkByteForByteWhileAnotherUidAtTheSameMomentIsNot) {
    RunningService service{{"--rate", "4", "--frames", "4"}};
    WsTestClient walker{service.port()};
    WsTestClient other{service.port()};
    WsTestClient same_other{service.port()};
    // All three connections open before any of them is read, so that their four frames, 0.25 s
    // apart, overlap in time.
    ASSERT_FALSE(walker.open(target_of(0)));
    ASSERT_FALSE(other.open(target_of(3)));
    ASSERT_FALSE(same_other.open(target_of(3)));

    const auto walk = read_payloads(walker, 4);
    const auto others = read_payloads(other, 4);
    const auto same_others = read_payloads(same_other, 4);
    ASSERT_EQ(walk.size(), 4u);
    ASSERT_EQ(others.size(), 4u);
    ASSERT_EQ(same_others.size(), 4u);

    const auto first = walk_moment_of(walk[0]);
    // The first frame may be any moment of the table, as it depends on how long after the
    // service's start the client connected. All four frames must fall within it, so the first can
    // be k = 36 at the latest.
    ASSERT_TRUE(first) << "uid 0's first frame is no moment of the walk's first 10 s";
    for (std::size_t i = 0; i < walk.size(); ++i) {
        // Frames must be consecutive moments: a first match at k = 2 requires 2, 3, 4, 5. A pose
        // outside the table gives nullopt, which equals no number, so it fails here too.
        EXPECT_EQ(walk_moment_of(walk[i]), *first + i) << "frame " << i + 1;
    }
    // Served by the same wakes, the two streams' frames carry the same timestamps.
    std::size_t compared = 0;
    for (const std::string& theirs : others) {
        EXPECT_FALSE(walk_moment_of(theirs)) << "uid 3 streams uid 0's walk";
        const QuatMsg f = decoded(theirs);
        for (const std::string& ours : walk) {
            const QuatMsg w = decoded(ours);
            // Poses are compared only within one moment. Two performers at different times would
            // differ anyway, which would prove nothing.
            if (w.timestamp_ms != f.timestamp_ms) continue;
            ++compared;
            EXPECT_NE(theirs.substr(0, wire::sequence_offset), ours.substr(0, wire::sequence_offset));
            EXPECT_GT(pelvis_distance(w, f), 0.5);
        }
    }
    // Three and not four: if a wake falls between two opens, the later stream starts one frame
    // behind, and frames 2 to 4 of the one meet frames 1 to 3 of the other.
    EXPECT_GE(compared, 3u) << "the two streams were not served at the same moments";
    // Two connections of one uid at the same moments: the same performer, the same pose.
    std::size_t shared = 0;
    for (const std::string& a : others) {
        for (const std::string& b : same_others) {
            if (decoded(a).timestamp_ms != decoded(b).timestamp_ms) continue;
            ++shared;
            // Only the bytes before the sequence number are compared, since the connections may
            // have counted a different number of frames by the same moment.
            EXPECT_EQ(a.substr(0, wire::sequence_offset), b.substr(0, wire::sequence_offset));
        }
    }
    EXPECT_GE(shared, 3u);
}

TEST(Performers, TenUidsAtOnceNeverComeWithinHalfAMetre) {
    constexpr int uids = 10;
    // 25 frames at 50 a second last half a second. Ten shared moments remain if the last client
    // starts no more than 15 frames, or 0.3 s, after the first.
    RunningService service{{"--rate", "50", "--frames", "25"}};
    std::vector<std::unique_ptr<WsTestClient>> clients;
    for (int uid = 0; uid < uids; ++uid) {
        clients.push_back(std::make_unique<WsTestClient>(service.port()));
        ASSERT_FALSE(clients.back()->open(target_of(uid)));
    }
    // Every uid's frames by timestamp: the moments all ten were served at once.
    std::map<std::uint64_t, std::vector<QuatMsg>> by_moment;
    for (auto& client : clients) {
        // The clients are read one after another, though they stream at once; frames of the later
        // ones wait in the socket buffers meanwhile.
        const auto payloads = read_payloads(*client, 25);
        ASSERT_EQ(payloads.size(), 25u);
        for (const std::string& payload : payloads) {
            const QuatMsg f = decoded(payload);
            by_moment[f.timestamp_ms].push_back(f);
        }
    }
    std::size_t moments = 0;
    for (const auto& [ms, frames] : by_moment) {
        // Moments at the start and end, when some uid was not yet or no longer streaming, are left
        // out. A full moment is checked over all 45 pairs.
        if (frames.size() != uids) continue;
        ++moments;
        for (int a = 0; a < uids; ++a) {
            for (int b = a + 1; b < uids; ++b) {
                const auto& fa = frames[static_cast<std::size_t>(a)];
                const auto& fb = frames[static_cast<std::size_t>(b)];
                EXPECT_GT(pelvis_distance(fa, fb), 0.5) << "at " << ms << " ms";
            }
        }
    }
    // Without this lower bound the test would pass with no shared moment at all, having compared
    // nothing.
    EXPECT_GE(moments, 10u);
}

// A take whose every frame stands at x = marker, so that its frames are told from the walk's.
std::filesystem::path write_take(const std::filesystem::path& folder, const std::string& name, float marker) {
    std::vector<takes_test::TakeFrame> frames(6);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        // z holds the frame's index, so a reader can tell which frame of the take it got as well
        // as which take.
        frames[k].trans = {marker, 0.9f, static_cast<float>(k)};
        // Frames are 10 ms apart, the period of --rate 100 that the replay test asks for, so frame
        // k of a stream is expected to show frame k of the take.
        frames[k].arrival_s = 0.01 * static_cast<double>(k);
    }
    const auto path = folder / name;
    takes_test::write_file(path, takes_test::take_bytes(frames));
    return path;
}

class TakeFolder {
public:
    // Must be constructed inside a running test, as current_test_info() is null elsewhere. The
    // name of a parameterised test contains a slash, so the path gains a level, and
    // create_directories makes each one that is missing.
    TakeFolder()
        : path_(std::filesystem::temp_directory_path() /
                ("pose_service_performers_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                 "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        std::filesystem::create_directories(path_);
    }
    ~TakeFolder() {
        std::error_code ignored;
        // The overload with an error code reports failure without throwing; an exception leaving a
        // destructor would end the test program.
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct ReplayCase {
    std::string name;
    bool every_uid_take;  // a plain FILE beside 3=FILE
};

class ReplayByUidTest : public ::testing::TestWithParam<ReplayCase> {};

TEST_P(ReplayByUidTest, AUidWithATakeOfItsOwnGetsItAndTheOthersThePlainTakeOrTheWalk) {
    // Declared before the service, so it is destroyed after it: the take files stay in place for
    // as long as the service runs.
    TakeFolder folder;
    std::vector<std::string> options{"--rate", "100", "--frames", "6",
                                     "--replay", "3=" + write_take(folder.path(), "three.npy", 33.0f).string()};
    if (GetParam().every_uid_take) {
        options.push_back("--replay");
        options.push_back(write_take(folder.path(), "every.npy", 77.0f).string());
    }
    RunningService service{options};

    // What x each uid's frames stand at: 33 for uid 3's take, 77 for the plain one, else the walk's.
    for (const std::int64_t uid : {std::int64_t{3}, std::int64_t{0}, std::int64_t{4}, std::int64_t{-3}}) {
        WsTestClient client{service.port()};
        ASSERT_FALSE(client.open(target_of(uid)));
        const auto payloads = read_payloads(client, 6);
        ASSERT_EQ(payloads.size(), 6u) << "uid " << uid;
        for (std::size_t k = 0; k < payloads.size(); ++k) {
            const QuatMsg f = decoded(payloads[k]);
            // uid 3's own take wins over the plain one when both are given. uid -3 is among those
            // tried to show that the sign counts and that it does not get uid 3's take.
            if (uid == 3 || GetParam().every_uid_take) {
                // Exact comparison holds because 33 and 77 are representable as floats and a
                // replayed position is expected unchanged.
                EXPECT_EQ(f.trans[0], uid == 3 ? 33.0f : 77.0f) << "uid " << uid << " frame " << k + 1;
                // Each connection opens later than the one before, yet z must begin at 0: a take
                // starts with its connection and not with the service.
                EXPECT_EQ(f.trans[2], static_cast<float>(k)) << "uid " << uid << ": the take from its start";
            } else {
                EXPECT_NE(f.trans[0], 33.0f) << "uid " << uid << " walks";
                EXPECT_NE(f.trans[2], static_cast<float>(k)) << "uid " << uid << " walks";
                // The height alone cannot tell the walk from a take, whose 0.9 lies within 0.898
                // to 0.938; the x and z checks above rule the take out.
                EXPECT_NEAR(f.trans[1], 0.918, 0.02) << "uid " << uid << " walks";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Performers, ReplayByUidTest,
                         ::testing::Values(ReplayCase{"OthersWalk", false}, ReplayCase{"OthersThePlainTake", true}),
                         [](const auto& test) { return test.param.name; });

// A connection ended without a WebSocket close frame shows up as end of file or as a reset,
// depending on how TCP was shut. An orderly close would give websocket::error::closed instead.
bool dropped(const Message& message) {
    return message.ec == net::error::eof || message.ec == net::error::connection_reset;
}

TEST(Performers, DropEndsEachConnectionOfItsUidAbruptlyAfterItsSecondsWhileOthersGoOn) {
    RunningService service{{"--rate", "100", "--drop", "3@1"}};
    WsTestClient walker{service.port()};
    ASSERT_FALSE(walker.open(target_of(0)));

    // The second round connects after the first was dropped, which shows that the time runs per
    // connection and that the uid may come back.
    for (int round = 1; round <= 2; ++round) {
        WsTestClient dropped_uid{service.port()};
        // Taken before the handshake, so the measured time includes connecting and can only exceed
        // the time streamed.
        const auto opened = std::chrono::steady_clock::now();
        ASSERT_FALSE(dropped_uid.open(target_of(3))) << "round " << round;
        std::size_t frames = 0;
        Message message;
        while (frame_sequence_of(message = dropped_uid.read())) ++frames;
        const std::chrono::duration<double> streamed = std::chrono::steady_clock::now() - opened;

        EXPECT_TRUE(dropped(message)) << "round " << round << ": expected the TCP connection to end without a "
                                      << "close frame, got " << message.ec.message();
        EXPECT_GT(streamed.count(), 0.9) << "round " << round;
        EXPECT_LT(streamed.count(), 3.0) << "round " << round;
        // One second at 100 frames a second is about 100 frames; half of that allows for a slow
        // machine.
        EXPECT_GT(frames, 50u) << "round " << round << ": it streamed until the drop";
    }
    // uid 0's connection went on all along, and goes on.
    Message message;
    for (int i = 0; i < 2000 && frame_sequence_of(message = walker.read()); ++i) {
        // Frame 251 falls due about 2.5 s after the walker opened, later than two drops of one
        // second each. The loop's own limit of 2000 reads keeps a stream that never gets there
        // from hanging the test.
        if (*frame_sequence_of(message) > 250) break;
    }
    // If the loop ended on a failed read, message holds that failure, value_or gives 0 and the
    // check fails with its error text.
    EXPECT_GT(frame_sequence_of(message).value_or(0), 250u) << message.ec.message();
    ASSERT_FALSE(walker.close());

    EXPECT_EQ(service.stop(SIGTERM), 0);
    // The log is examined after the service has stopped, when the lines for all connections are
    // written: one drop per round, and one normal close for the walker.
    EXPECT_EQ(count_of(service.err(), "(dropped after --drop)"), 2u) << service.err();
    EXPECT_EQ(count_of(service.err(), "(client closed, code 1000)"), 1u) << service.err();
}

}  // namespace
}  // namespace pose_service_test
