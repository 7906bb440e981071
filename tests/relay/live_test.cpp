// pose_relay live, against the real pose_service on a loopback port: a timed
// recording, one ended by SIGTERM, and VMC datagrams to a UDP socket.
#include "bvh_file.hpp"
#include "osc_reader.hpp"
#include "relay_files.hpp"

#include <pose_service_process.hpp>
#include <process.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/socket_base.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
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
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(folder.names(), std::set<std::string>{"live.bvh"});
    expect_complete_recording(folder.file("live.bvh"), 100);
}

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

}  // namespace
