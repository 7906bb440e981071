// pose_relay live, against the real pose_service on a loopback port: a timed
// recording, one ended by SIGTERM, and VMC datagrams to a UDP socket.
#include "bvh_file.hpp"
#include "osc_reader.hpp"
#include "relay_files.hpp"
#include "take_file.hpp"

#include <pose_service_process.hpp>
#include <process.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/socket_base.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::size_t lines_in(const std::string& text) { return test_support::count_of(text, "\n"); }
using relay_test::ScratchFolder;
using test_support::PoseService;

std::vector<std::string> relay_args(std::uint16_t port, std::vector<std::string> extra) {
    const std::string program = test_support::program_path("pose_relay");
    std::vector<std::string> args{program, "--host", "127.0.0.1", "--port", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// A finished recording: as many motion lines as it says, each complete, and
// the frame time of the service's 100 Hz from its timestamps.
void expect_complete_recording(const std::string& path, long at_least) {
    const relay_test::BvhFile bvh = relay_test::read_bvh(path);
    EXPECT_EQ(bvh.joints.size(), 24u);
    EXPECT_GE(bvh.frames, at_least);
    EXPECT_EQ(static_cast<long>(bvh.motion.size()), bvh.frames);
    for (const auto& row : bvh.motion) ASSERT_EQ(row.size(), 75u);
    EXPECT_NEAR(bvh.frame_time, 0.01, 0.002);
}

TEST(PoseRelayLive, RecordsForTheSecondsAsked) {
    PoseService service{{"--rate", "100"}};
    ScratchFolder folder("live");
    const auto args = relay_args(service.port(), {"--seconds", "2", "--bvh", folder.file("live.bvh")});
    test_support::ProcessOptions options;
    options.timeout = 30s;
    const auto run = test_support::run_process(args[0], args, options);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // A busy machine may delay a frame of the service's: that is said, in one line.
    EXPECT_TRUE(run.err.empty() || (run.err.find("short gap") != std::string::npos && lines_in(run.err) == 1))
        << run.err;
    EXPECT_EQ(folder.names(), std::set<std::string>{"live.bvh"});
    expect_complete_recording(folder.file("live.bvh"), 100);
}

TEST(PoseRelayLive, NoFrameWritesNoFileAndSaysSo) {
    PoseService service{{"--frames", "0"}};
    ScratchFolder folder("no_frame");
    takes_test::write_file(folder.path() / "old.bvh", "older");
    const auto args = relay_args(service.port(), {"--seconds", "1", "--bvh", folder.file("old.bvh")});
    test_support::ProcessOptions options;
    options.timeout = 30s;
    const auto run = test_support::run_process(args[0], args, options);
    EXPECT_EQ(run.exit_code, 3) << run.err;
    EXPECT_EQ(run.err, "pose_relay: no frame came; " + folder.file("old.bvh") + " not written\n");
    EXPECT_EQ(folder.names(), std::set<std::string>{"old.bvh"});
    EXPECT_EQ(relay_test::read_text(folder.path() / "old.bvh"), "older");
}

// The same for --gltf and --vrma: a line for each, no file, older files kept.
TEST(PoseRelayLive, NoFrameWritesNoGltfOrVrma) {
    PoseService service{{"--frames", "0"}};
    ScratchFolder folder("no_frame_gltf");
    takes_test::write_file(folder.path() / "old.glb", "older");
    const auto args = relay_args(service.port(), {"--seconds", "1", "--gltf", folder.file("old.glb"), "--vrma",
                                                  folder.file("new.vrma")});
    test_support::ProcessOptions options;
    options.timeout = 30s;
    const auto run = test_support::run_process(args[0], args, options);
    EXPECT_EQ(run.exit_code, 3) << run.err;
    EXPECT_EQ(run.err, "pose_relay: no frame came; " + folder.file("old.glb") + " not written\npose_relay: no frame came; " +
                           folder.file("new.vrma") + " not written\n");
    EXPECT_EQ(folder.names(), std::set<std::string>{"old.glb"});
    EXPECT_EQ(relay_test::read_text(folder.path() / "old.glb"), "older");
}

// Frames the relay cannot pose go nowhere: not to the receivers, not into the file.
TEST(PoseRelayLive, RefusesAndCountsFramesThatCannotBePosed) {
    ScratchFolder folder("refuse");
    std::vector<takes_test::TakeFrame> frames(12);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        frames[k].arrival_s = static_cast<double>(k) / 60;
        frames[k].trans = {0.1f * static_cast<float>(k), 0.9f, 0};
    }
    frames[3].joints[7][0] = std::numeric_limits<float>::quiet_NaN();
    frames[7].root = {0, 0, 0, 0};
    frames[9].trans[2] = std::numeric_limits<float>::infinity();
    takes_test::write_file(folder.path() / "take.npy", takes_test::take_bytes(frames));
    PoseService service{{"--replay", folder.file("take.npy")}};
    const auto args = relay_args(service.port(), {"--seconds", "1", "--bvh", folder.file("refuse.bvh")});
    test_support::ProcessOptions options;
    options.timeout = 30s;
    const auto run = test_support::run_process(args[0], args, options);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto refused_at = run.out.find("; refused ");
    ASSERT_NE(refused_at, std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" with numbers that are not finite or a quaternion of zero length\n", refused_at),
              std::string::npos)
        << run.out;
    // A second of a 12-frame loop: the three bad frames about 5 times each.
    EXPECT_GE(std::stol(run.out.substr(refused_at + 10)), 9) << run.out;
    const relay_test::BvhFile bvh = relay_test::read_bvh(folder.file("refuse.bvh"));
    for (const auto& row : bvh.motion) {
        for (const double v : row) ASSERT_TRUE(std::isfinite(v));
    }
}

#ifndef _WIN32
// A file size limit (ulimit -f) makes a write fail: the run ends then, not
// at its time limit, and an older file stays as it was.
TEST(PoseRelayLive, AWriteFailureEndsTheRunAtOnce) {
    PoseService service{{"--rate", "240"}};  // about 100 kB a second into the recording
    ScratchFolder folder("file_size");
    takes_test::write_file(folder.path() / "out.bvh", "older");
    auto args = relay_args(service.port(), {"--seconds", "20", "--bvh", folder.file("out.bvh")});
    args.insert(args.begin(), {"/bin/sh", "-c", "ulimit -f 64 && exec \"$0\" \"$@\""});
    test_support::ProcessOptions options;
    options.timeout = 30s;
    const auto started = std::chrono::steady_clock::now();
    const auto run = test_support::run_process("/bin/sh", args, options);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_EQ(lines_in(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find("pose_relay: cannot write " + folder.file("out.bvh") + ": File too large"),
              std::string::npos)
        << run.err;
    // The limit is met within a second of connecting, and the run ends a moment later.
    EXPECT_LT(took, 5s);
    EXPECT_EQ(folder.names(), std::set<std::string>{"out.bvh"});
    EXPECT_EQ(relay_test::read_text(folder.path() / "out.bvh"), "older");
}
#endif

#ifndef _WIN32
TEST(PoseRelayLive, SigtermFinishesTheRecordingSoFar) {
    PoseService service{{"--rate", "100"}};
    ScratchFolder folder("sigterm");
    const auto args = relay_args(service.port(), {"--bvh", folder.file("stopped.bvh")});
    test_support::BackgroundProcess relay(args[0], args);
    const auto line = relay.read_line(10s);
    ASSERT_TRUE(line && line->starts_with("Connected to ")) << line.value_or("(nothing)") << relay.err();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(relay.stop(SIGTERM), 0) << relay.err();
    EXPECT_EQ(folder.names(), std::set<std::string>{"stopped.bvh"});
    expect_complete_recording(folder.file("stopped.bvh"), 20);
}
#endif

// A receiver of the test's own: a loopback UDP socket on a port the system picks.
class UdpReceiver {
public:
    UdpReceiver() : socket_(io_, boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::loopback(), 0)) {
        boost::system::error_code ec;
        socket_.set_option(boost::asio::socket_base::receive_buffer_size(4 << 20), ec);  // a second of frames
        socket_.non_blocking(true);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(socket_.local_endpoint().port()); }

    // Reads what has arrived; the number of frames whose Hips came.
    int hips_received() {
        std::vector<std::byte> datagram(65536);
        int hips = 0;
        for (;;) {
            boost::system::error_code ec;
            const std::size_t got = socket_.receive(boost::asio::buffer(datagram), 0, ec);
            if (ec) return hips;
            EXPECT_LE(got, 1472u);
            for (const auto& message : relay_test::read_bundle(std::span(datagram).first(got))) {
                if (message.address == "/VMC/Ext/Bone/Pos" && message.strings.at(0) == "Hips") ++hips;
            }
        }
    }

    // Reads what has arrived; the /VMC/Ext/T of each frame, in order.
    std::vector<float> times_received() {
        std::vector<std::byte> datagram(65536);
        std::vector<float> times;
        for (;;) {
            boost::system::error_code ec;
            const std::size_t got = socket_.receive(boost::asio::buffer(datagram), 0, ec);
            if (ec) return times;
            for (const auto& message : relay_test::read_bundle(std::span(datagram).first(got))) {
                if (message.address == "/VMC/Ext/T") times.push_back(message.floats.at(0));
            }
        }
    }

private:
    boost::asio::io_context io_;
    boost::asio::ip::udp::socket socket_;
};

TEST(PoseRelayLive, SendsVmcDatagramsToEveryReceiver) {
    UdpReceiver first, second;
    PoseService service{{"--rate", "60"}};
    const auto args = relay_args(service.port(), {"--seconds", "1", "--vmc", first.address(), "--vmc", second.address()});
    test_support::ProcessOptions options;
    options.timeout = 30s;
    const auto run = test_support::run_process(args[0], args, options);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Some may be lost, as UDP goes; a second at 60 Hz leaves many.
    EXPECT_GE(first.hips_received(), 10);
    EXPECT_GE(second.hips_received(), 10);
}

// "Relayed N frames (uid U)": N, or -1 when the line is missing.
long relayed_of(const std::string& out, const std::string& uid) {
    const std::string tail = " frames (uid " + uid + ")\n";
    for (std::size_t at = out.find("Relayed "); at != std::string::npos; at = out.find("Relayed ", at + 1)) {
        if (at > 0 && out[at - 1] != '\n') continue;
        const std::size_t digits = at + 8, end = out.find_first_not_of("0123456789", digits);
        if (end != std::string::npos && end > digits && out.compare(end, tail.size(), tail) == 0) {
            return std::stol(out.substr(digits, end - digits));
        }
    }
    return -1;
}

// Several performers, one handle each: each performer's frames go to its own receivers only (a
// receiver without UID= gets the first performer's), and the console names each.
TEST(PoseRelayLive, EachPerformersFramesGoToItsOwnReceivers) {
    UdpReceiver zero, three, unnamed;
    PoseService service{{"--rate", "60"}};
    const auto args = relay_args(service.port(), {"--seconds", "1", "--uid", "0,3", "--vmc", "3=" + three.address(),
                                                  "--vmc", "0=" + zero.address(), "--vmc", unnamed.address()});
    test_support::ProcessOptions options;
    options.timeout = 30s;
    const auto run = test_support::run_process(args[0], args, options);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string where = "127.0.0.1:" + std::to_string(service.port());
    EXPECT_TRUE(run.out.starts_with("Connected to " + where + " (uid 0)\nConnected to " + where + " (uid 3)\n") ||
                run.out.starts_with("Connected to " + where + " (uid 3)\nConnected to " + where + " (uid 0)\n"))
        << run.out;
    const long of_zero = relayed_of(run.out, "0"), of_three = relayed_of(run.out, "3");
    ASSERT_GE(of_zero, 10) << run.out;
    ASSERT_GE(of_three, 10) << run.out;
    // As many as relayed, UDP's losses aside: the other performer's frames would double them.
    for (auto [receiver, relayed] : {std::pair{&zero, of_zero}, std::pair{&unnamed, of_zero}, std::pair{&three, of_three}}) {
        const int hips = receiver->hips_received();
        EXPECT_LE(hips, relayed);
        EXPECT_GE(hips, relayed * 9 / 10);
    }
}

#ifndef _WIN32
// With --web nothing waits for a first connection: each performer keeps trying by itself (its
// attempts refused meanwhile) and connects once the service comes.
TEST(PoseRelayLive, WithWebEachPerformerKeepsTryingUntilTheServiceComes) {
    const std::uint16_t port = test_support::refused_port();
    const auto args = relay_args(port, {"--web", "127.0.0.1:0", "--uid", "0,3", "--seconds", "20"});
    test_support::BackgroundProcess relay(args[0], args);
    const auto viewer = relay.read_line(10s);
    ASSERT_TRUE(viewer && viewer->starts_with("Viewer at ")) << viewer.value_or("(nothing)") << relay.err();
    std::this_thread::sleep_for(1s);  // attempts refused
    PoseService service(port, {"--rate", "60"});
    const std::string where = "127.0.0.1:" + std::to_string(port);
    std::set<std::string> connected;
    while (connected.size() < 2) {
        const auto line = relay.read_line(10s);
        ASSERT_TRUE(line) << relay.out() << relay.err();
        if (line->starts_with("Connected to ")) connected.insert(*line);
    }
    EXPECT_EQ(connected, (std::set<std::string>{"Connected to " + where + " (uid 0)", "Connected to " + where + " (uid 3)"}));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(relay.stop(SIGTERM), 0) << relay.err();
    EXPECT_GT(relayed_of(relay.out(), "0"), 0) << relay.out();
    EXPECT_GT(relayed_of(relay.out(), "3"), 0) << relay.out();
}
#endif

// The longest step between consecutive /VMC/Ext/T, in seconds.
float longest_step(const std::vector<float>& times) {
    float longest = 0;
    for (std::size_t k = 1; k < times.size(); ++k) longest = std::max(longest, times[k] - times[k - 1]);
    return longest;
}

// One performer's connection lost (the service drops uid 3's a second after it opens): the other
// performer's frames go on without a gap, the lost one comes back, and the console names it.
TEST(PoseRelayLive, OnePerformerLostHoldsUpNoOther) {
    UdpReceiver zero, three;
    ScratchFolder folder("lost");
    PoseService service{{"--rate", "100", "--drop", "3@1"}};
    const auto args = relay_args(service.port(), {"--seconds", "3", "--uid", "0,3", "--vmc", "0=" + zero.address(),
                                                  "--vmc", "3=" + three.address(), "--bvh", folder.file("{uid}.bvh")});
    test_support::ProcessOptions options;
    options.timeout = 30s;
    const auto run = test_support::run_process(args[0], args, options);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string where = "127.0.0.1:" + std::to_string(service.port());
    EXPECT_NE(run.out.find("Lost " + where + " (uid 3): "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Connected again to " + where + " (uid 3)\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("(uid 0): "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Connected again to " + where + " (uid 0)"), std::string::npos) << run.out;
    // The recordings' gap report names the lost performer; the other's has no gap of its own but
    // perhaps a late frame of a busy machine's.
    EXPECT_NE(run.err.find("pose_relay: uid 3: "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("pose_relay: uid 0: gap"), std::string::npos) << run.err;
    EXPECT_EQ(folder.names(), (std::set<std::string>{"0.bvh", "3.bvh"}));

    const std::vector<float> of_zero = zero.times_received(), of_three = three.times_received();
    ASSERT_GE(of_zero.size(), 150u);
    ASSERT_GE(of_three.size(), 100u);
    // 100 Hz: uid 0's steps stay near 10 ms (a busy machine may hold one up a little).
    EXPECT_LT(longest_step(of_zero), 0.08f);
    // uid 3's loss is a gap (the library waits at least 100 ms before it tries again), then its frames resume.
    EXPECT_GT(longest_step(of_three), 0.09f);
    EXPECT_GT(of_three.back(), 2.0f);
}

}  // namespace
