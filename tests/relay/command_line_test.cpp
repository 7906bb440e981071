// pose_relay's command line and offline conversion, driving the real
// program: every bad input is refused before connecting with one line and
// status 2, leaving no file behind; a take converts to a BVH file whose
// every number is checked.
#include "bvh_file.hpp"
#include "relay_files.hpp"
#include "rotation_oracle.hpp"
#include "take_file.hpp"

#include <pose_service_process.hpp>
#include <process.hpp>

#include <avatar/avatar_data_reader.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using relay_test::ScratchFolder;
using relay_test::TakeFrame;

test_support::ProcessResult run_relay(std::vector<std::string> args) {
    const std::string program = test_support::program_path("pose_relay");
    args.insert(args.begin(), program);
    test_support::ProcessOptions options;
    options.timeout = 30s;
    return test_support::run_process(program, args, options);
}

std::size_t lines_in(const std::string& text) { return test_support::count_of(text, "\n"); }

std::vector<TakeFrame> random_take(std::size_t count, double interval_s, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal;
    std::vector<TakeFrame> frames(count);
    for (std::size_t k = 0; k < count; ++k) {
        TakeFrame& f = frames[k];
        f.trans = {normal(random), 0.9f + 0.1f * normal(random), normal(random)};
        auto unit = [&] {
            std::array<float, 4> q{normal(random), normal(random), normal(random), normal(random)};
            const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
            for (float& v : q) v /= n;
            return q;
        };
        f.root = unit();
        for (auto& q : f.joints) q = unit();
        f.arrival_s = 12.5 + interval_s * static_cast<double>(k);
    }
    return frames;
}

struct RefusalCase {
    const char* name;
    std::vector<std::string> args;  // {dir}/ stands for the test's folder
    const char* says;               // found in the one line on standard error
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class Refusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, OneLineStatus2AndNoFileLeft) {
    ScratchFolder folder("refusal");
    relay_test::write_file(folder.path() / "take.npy", relay_test::take_bytes(random_take(3, 0.01, 1)));
    const std::string good = relay_test::take_bytes(random_take(3, 0.01, 1));
    relay_test::write_file(folder.path() / "truncated.npy", good.substr(0, good.size() - 100));
    relay_test::write_file(folder.path() / "text.npy", "trans,root\n1,2\n");
    relay_test::write_file(folder.path() / "bad.json", "{\"skeleton\": [[0, 1, 0], oops]}");
    std::string short_skeleton = "{\"skeleton\": [";
    for (int j = 0; j < 23; ++j) short_skeleton += std::string(j ? ", " : "") + "[0, " + std::to_string(j) + ", 0]";
    relay_test::write_file(folder.path() / "short.json", short_skeleton + "]}");
    const auto before = folder.names();

    // Were anything let through, it would meet a port where nothing listens (status 1), never hang.
    std::vector<std::string> args{"--host", "127.0.0.1", "--port", std::to_string(test_support::refused_port())};
    for (std::string arg : GetParam().args) {
        if (arg.starts_with("{dir}/")) arg = folder.file(arg.substr(6));
        args.push_back(arg);
    }
    const auto run = run_relay(args);
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_EQ(lines_in(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find(GetParam().says), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(folder.names(), before);
}

INSTANTIATE_TEST_SUITE_P(
    PoseRelay, Refusal,
    testing::Values(
        RefusalCase{"missing_take", {"--take", "{dir}/none.npy", "--bvh", "{dir}/out.bvh"}, "cannot read take"},
        RefusalCase{"truncated_take", {"--take", "{dir}/truncated.npy", "--bvh", "{dir}/out.bvh"}, "truncated"},
        RefusalCase{"text_file_as_take", {"--take", "{dir}/text.npy", "--bvh", "{dir}/out.bvh"}, "cannot read take"},
        RefusalCase{"bad_avatar_json", {"--avatar", "{dir}/bad.json", "--bvh", "{dir}/out.bvh"}, "bad avatar file"},
        RefusalCase{"missing_avatar", {"--avatar", "{dir}/none.json", "--bvh", "{dir}/out.bvh"}, "bad avatar file"},
        RefusalCase{"avatar_with_23_points", {"--avatar", "{dir}/short.json", "--bvh", "{dir}/out.bvh"}, "23 points"},
        RefusalCase{"vmc_without_port", {"--vmc", "127.0.0.1", "--bvh", "{dir}/out.bvh"}, "bad --vmc address"},
        RefusalCase{"vmc_empty_port", {"--vmc", "127.0.0.1:", "--bvh", "{dir}/out.bvh"}, "bad --vmc address"},
        RefusalCase{"vmc_port_0", {"--vmc", "127.0.0.1:0"}, "from 1 to 65535"},
        RefusalCase{"vmc_port_too_big", {"--vmc", "127.0.0.1:65536"}, "from 1 to 65535"},
        RefusalCase{"vmc_port_not_a_number", {"--vmc", "127.0.0.1:vmc"}, "from 1 to 65535"},
        RefusalCase{"vmc_second_address_bad", {"--vmc", "127.0.0.1:39539", "--vmc", "localhost:-1"}, "localhost:-1"},
        RefusalCase{"vmc_unresolvable", {"--vmc", "no-such-host.invalid:39539", "--bvh", "{dir}/out.bvh"}, "cannot resolve"},
        RefusalCase{"vmc_without_value", {"--vmc"}, "pose_relay: "},
        RefusalCase{"bvh_in_missing_folder", {"--bvh", "{dir}/none/out.bvh"}, "cannot write"},
        RefusalCase{"bvh_is_a_folder", {"--bvh", "{dir}/"}, "is a directory"},
        RefusalCase{"take_without_bvh", {"--take", "{dir}/take.npy"}, "--take needs --bvh"},
        RefusalCase{"take_with_vmc", {"--take", "{dir}/take.npy", "--bvh", "{dir}/out.bvh", "--vmc", "127.0.0.1:39539"}, "excludes"},
        RefusalCase{"unknown_option", {"--bvh", "{dir}/out.bvh", "--frobnicate"}, "--frobnicate"},
        RefusalCase{"port_0", {"--bvh", "{dir}/out.bvh", "--port", "0"}, "--port"},
        RefusalCase{"seconds_0", {"--bvh", "{dir}/out.bvh", "--seconds", "0"}, "--seconds"},
        RefusalCase{"neither_vmc_nor_bvh", {}, "nothing to do"}),
    [](const testing::TestParamInfo<RefusalCase>& param) { return std::string(param.param.name); });

TEST(PoseRelay, ARefusedConnectionIsStatus1AndLeavesNoFile) {
    ScratchFolder folder("refused");
    const auto run = run_relay({"--host", "127.0.0.1", "--port", std::to_string(test_support::refused_port()),
                                "--bvh", folder.file("out.bvh"), "--vmc", "127.0.0.1:39539"});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_TRUE(run.err.starts_with("Connection failed: ")) << run.err;
    EXPECT_EQ(lines_in(run.err), 1u) << run.err;
    EXPECT_TRUE(folder.names().empty());
}

TEST(PoseRelay, HelpListsTheOptions) {
    const auto run = run_relay({"--help"});
    EXPECT_EQ(run.exit_code, 0);
    for (const char* option : {"--host", "--port", "--uid", "--seconds", "--vmc", "--bvh", "--avatar", "--take"}) {
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
}

std::array<std::array<float, 3>, 24> sample_rest() {
    std::vector<Vec3f> a, b, c, d, skeleton;
    avatar::load_avatar_data(TEST_SOURCE_DIR "/sample_data/avatar_parsed_data.json", a, b, c, d, skeleton);
    std::array<std::array<float, 3>, 24> rest{};
    for (std::size_t j = 0; j < 24; ++j) rest[j] = {skeleton.at(j).x, skeleton[j].y, skeleton[j].z};
    return rest;
}

const std::vector<std::string> file_order = {
    "pelvis", "left_hip", "left_knee", "left_ankle", "left_foot", "right_hip", "right_knee", "right_ankle",
    "right_foot", "spine1", "spine2", "spine3", "neck", "head", "left_collar", "left_shoulder", "left_elbow",
    "left_wrist", "left_hand", "right_collar", "right_shoulder", "right_elbow", "right_wrist", "right_hand"};
constexpr std::array<int, 24> joint_index_in_file_order = {0, 1, 4, 7, 10, 2, 5, 8, 11, 3, 6, 9,
                                                           12, 15, 13, 16, 18, 20, 22, 14, 17, 19, 21, 23};
constexpr std::array<int, 24> parents = {-1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 12, 13, 14, 16, 17, 18, 19, 20, 21};

TEST(PoseRelay, ConvertsATakeToBvh) {
    ScratchFolder folder("offline");
    const auto frames = random_take(40, 1.0 / 240, 3);
    relay_test::write_file(folder.path() / "take.npy", relay_test::take_bytes(frames));
    // An older file at the destination is replaced.
    relay_test::write_file(folder.path() / "walk.bvh", "old");
    const auto run = run_relay({"--take", folder.file("take.npy"), "--bvh", folder.file("walk.bvh")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(folder.names(), (std::set<std::string>{"take.npy", "walk.bvh"}));

    const relay_test::BvhFile bvh = relay_test::read_bvh(folder.file("walk.bvh"));
    const auto rest = sample_rest();
    ASSERT_EQ(bvh.joints.size(), 24u);
    for (std::size_t k = 0; k < 24; ++k) {
        const relay_test::BvhJoint& joint = bvh.joints[k];
        const auto j = static_cast<std::size_t>(joint_index_in_file_order[k]);
        EXPECT_EQ(joint.name, file_order[k]);
        const int parent = parents[j];
        if (parent < 0) {
            EXPECT_EQ(joint.parent, -1);
            EXPECT_EQ(joint.channels, (std::vector<std::string>{"Xposition", "Yposition", "Zposition", "Zrotation",
                                                                "Xrotation", "Yrotation"}));
        } else {
            ASSERT_GE(joint.parent, 0);
            EXPECT_EQ(joint.parent, std::find(joint_index_in_file_order.begin(), joint_index_in_file_order.end(), parent) -
                                        joint_index_in_file_order.begin())
                << joint.name;
            EXPECT_EQ(joint.channels, (std::vector<std::string>{"Zrotation", "Xrotation", "Yrotation"}));
        }
        for (int i = 0; i < 3; ++i) {
            const double offset_m = parent < 0 ? 0.0 : rest[j][i] - rest[static_cast<std::size_t>(parent)][i];
            EXPECT_NEAR(joint.offset[i], 100 * offset_m, 1e-4) << joint.name;
            if (joint.has_end_site) {
                EXPECT_NEAR(joint.end_site[i], 50 * offset_m, 1e-4) << joint.name;
            }
        }
        const bool leaf = j == 15 || j == 10 || j == 11 || j == 22 || j == 23;
        EXPECT_EQ(joint.has_end_site, leaf) << joint.name;
    }

    ASSERT_EQ(bvh.frames, 40);
    EXPECT_NEAR(bvh.frame_time, 1.0 / 240, 1e-9);
    ASSERT_EQ(bvh.motion.size(), 40u);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const auto& row = bvh.motion[f];
        ASSERT_EQ(row.size(), 3u + 3u * 24u);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(row[static_cast<std::size_t>(i)], 100.0 * frames[f].trans[static_cast<std::size_t>(i)], 1e-5);
        for (std::size_t k = 0; k < 24; ++k) {
            const auto j = static_cast<std::size_t>(joint_index_in_file_order[k]);
            const auto& q = j == 0 ? frames[f].root : frames[f].joints[j - 1];
            const auto expected = relay_test::matrix_of(q[0], q[1], q[2], q[3]);
            const auto got = relay_test::matrix_of_zxy_degrees(row[3 + 3 * k], row[4 + 3 * k], row[5 + 3 * k]);
            // Six decimals of a degree.
            EXPECT_LE(relay_test::largest_difference(got, expected), 1e-7) << "frame " << f << " " << file_order[k];
        }
    }
}

TEST(PoseRelay, ASingleFrameTakeHasAFrameTimeOfASixtieth) {
    ScratchFolder folder("single");
    relay_test::write_file(folder.path() / "take.npy", relay_test::take_bytes(random_take(1, 0, 5)));
    const auto run = run_relay({"--take", folder.file("take.npy"), "--bvh", folder.file("one.bvh")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto bvh = relay_test::read_bvh(folder.file("one.bvh"));
    EXPECT_EQ(bvh.frames, 1);
    EXPECT_EQ(bvh.motion.size(), 1u);
    EXPECT_NEAR(bvh.frame_time, 1.0 / 60, 1e-9);
}

}  // namespace
