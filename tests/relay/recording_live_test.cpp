// pose_relay recording two performers live from the real pose_service, which
// drops one of them a second into each of its connections: both files on one
// grid, the dropped performer's file holding its last pose across each loss,
// the other's running on, and the gaps said naming the dropped one alone.
#include "bvh_file.hpp"
#include "relay_files.hpp"

#include <pose_service_process.hpp>
#include <process.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The longest run of rows equal to the row before: slots that hold a pose.
std::size_t longest_hold(const relay_test::BvhFile& bvh) {
    std::size_t longest = 0, run = 0;
    for (std::size_t k = 1; k < bvh.motion.size(); ++k) {
        run = bvh.motion[k] == bvh.motion[k - 1] ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

TEST(PoseRelayLive, ALostPerformerHoldsItsPoseInItsOwnFileAlone) {
    test_support::PoseService service{{"--rate", "100", "--drop", "3@1"}};
    relay_test::ScratchFolder folder("two_live");
    const std::string program = test_support::program_path("pose_relay");
    const std::vector<std::string> args{program, "--host", "127.0.0.1", "--port", std::to_string(service.port()),
                                        "--uid", "0,3", "--seconds", "3", "--bvh", folder.file("live_{uid}.bvh")};
    test_support::ProcessOptions options;
    options.timeout = 30s;
    const auto run = test_support::run_process(program, args, options);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(folder.names(), (std::set<std::string>{"live_0.bvh", "live_3.bvh"}));

    const auto steady = relay_test::read_bvh(folder.file("live_0.bvh"));
    const auto dropped = relay_test::read_bvh(folder.file("live_3.bvh"));
    EXPECT_GE(steady.frames, 250);
    EXPECT_EQ(dropped.frames, steady.frames);
    EXPECT_EQ(dropped.frame_time, steady.frame_time);
    ASSERT_EQ(dropped.motion.size(), steady.motion.size());
    // The walk moves every frame: equal rows are held ones. A reconnection
    // takes the library a tenth of a second or more; a busy machine may
    // delay a frame or two of the steady performer's.
    EXPECT_GE(longest_hold(dropped), 10u);
    EXPECT_LE(longest_hold(steady), 3u);

    // Each gap line of uid 3's, none of uid 0's but short ones.
    std::istringstream lines(run.err);
    bool named_dropped = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("pose_relay: uid 3: ")) {
            named_dropped = true;
            const bool long_gap = line.find("(the connection was lost and made again)") != std::string::npos;
            EXPECT_TRUE(long_gap || line.find("short gap") != std::string::npos) << line;
        } else {
            EXPECT_TRUE(line.starts_with("pose_relay: uid 0: ") && line.find("short gap") != std::string::npos)
                << line;
        }
    }
    EXPECT_TRUE(named_dropped) << run.err;
}

}  // namespace
