// pose_relay's command line and offline conversion, driving the real
// program: every bad input is refused before connecting with one line and
// status 2, leaving no file behind; a take converts to a BVH file whose
// every number is checked.
#include "bvh_file.hpp"
#include "bvh_pose.hpp"
#include "relay_files.hpp"
#include "rotation_oracle.hpp"
#include "take_file.hpp"

#include <pose_service_process.hpp>
#include <process.hpp>

#include <avatar/avatar_data_reader.hpp>
#include <zumavo_ws_sdk.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <limits>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using relay_test::ScratchFolder;
using takes_test::TakeFrame;

// The program path goes in twice, once as the file to run and once as the first argument, so
// callers pass just the options. The 30 s limit keeps a relay that fails to exit from holding up
// the whole suite.
test_support::ProcessResult run_relay(std::vector<std::string> args) {
    const std::string program = test_support::program_path("pose_relay");
    args.insert(args.begin(), program);
    test_support::ProcessOptions options;
    options.timeout = 30s;
    return test_support::run_process(program, args, options);
}

// Counts newline characters, so a last line without one is not counted. A result of 1 therefore
// means that the message ends in a newline and holds no other.
std::size_t lines_in(const std::string& text) { return test_support::count_of(text, "\n"); }

// The same count and seed give the same poses, and interval_s touches the arrival times alone.
// Tests rely on this to write a take and later compare the output with the very frames that went
// in. With a count of 0 the result is an empty take.
std::vector<TakeFrame> random_take(std::size_t count, double interval_s, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal;
    std::vector<TakeFrame> frames(count);
    for (std::size_t k = 0; k < count; ++k) {
        TakeFrame& f = frames[k];
        f.trans = {normal(random), 0.9f + 0.1f * normal(random), normal(random)};
        // Four normal draws scaled to length 1 give rotations spread evenly over all directions
        // and angles, including quaternions whose w is negative. Output that holds for small turns
        // alone would fail on them. The components are in x, y, z, w order, as the tests below
        // read them.
        auto unit = [&] {
            std::array<float, 4> q{normal(random), normal(random), normal(random), normal(random)};
            const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
            for (float& v : q) v /= n;
            return q;
        };
        f.root = unit();
        for (auto& q : f.joints) q = unit();
        // The clock starts at 12.5 s, not 0, so a conversion has to measure time from the take's
        // first frame. With an interval of 1/60 the first three arrivals are 12.5, 12.5167 and
        // 12.5333 s.
        f.arrival_s = 12.5 + interval_s * static_cast<double>(k);
    }
    return frames;
}

// "0,1,...,count-1".
std::string uid_list(int count) {
    std::string list;
    // Appended piece by piece: GCC 12 misreads "," + text as an overlapping copy (-Wrestrict).
    for (int uid = 0; uid < count; ++uid) {
        // The comma goes before every id except the first, so there is no trailing one:
        // uid_list(3) gives "0,1,2" and uid_list(0) an empty string.
        if (uid > 0) list += ',';
        list += std::to_string(uid);
    }
    return list;
}

// One bad command line and what the program must say about it. The name becomes part of the test's
// name, so it has to be unique and made of letters, digits and underscores. The expected text may
// hold {dir}/ as well, and more than once.
struct RefusalCase {
    const char* name;
    std::vector<std::string> args;  // {dir}/ stands for the test's folder
    const char* says;               // found in the one line on standard error
};

// GoogleTest finds this overload by argument type and prints the case by its name. Without it a
// failure would show the struct as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class Refusal : public testing::TestWithParam<RefusalCase> {};

// Every case gets the same full folder of good and bad inputs, whichever of them it uses. The
// listing taken before the run can then be compared with the one after it, and a new case needs no
// setup of its own.
TEST_P(Refusal, OneLineStatus2AndNoFileLeft) {
    ScratchFolder folder("refusal");
    takes_test::write_file(folder.path() / "take.npy", takes_test::take_bytes(random_take(3, 0.01, 1)));
    const std::string good = takes_test::take_bytes(random_take(3, 0.01, 1));
    // The cut takes the last 100 bytes and leaves the start of the file as it was, so the refusal
    // has to come from finding too little data behind a good beginning.
    takes_test::write_file(folder.path() / "truncated.npy", good.substr(0, good.size() - 100));
    takes_test::write_file(folder.path() / "text.npy", "trans,root\n1,2\n");
    takes_test::write_file(folder.path() / "bad.json", "{\"skeleton\": [[0, 1, 0], oops]}");
    std::string short_skeleton = "{\"skeleton\": [";
    // Writes 23 points, j from 0 to 22, as well-formed JSON. One point short of the 24 joints, the
    // file gets past the parser and must be refused for its count.
    for (int j = 0; j < 23; ++j) short_skeleton += std::string(j ? ", " : "") + "[0, " + std::to_string(j) + ", 0]";
    takes_test::write_file(folder.path() / "short.json", short_skeleton + "]}");
    // Takes with a bad frame 1 (of 3), and another name for take.npy.
    auto nan_take = random_take(3, 0.01, 1), inf_take = nan_take, zero_take = nan_take, zero_root = nan_take;
    // The joints array leaves out the root, so index 3 is joint 4, which the message must call
    // left_knee. The other three takes were copied before this change, so each bad take has a
    // single defect. Damaging the middle frame shows that the reported frame number counts from 0.
    nan_take[1].joints[3][2] = std::nanf("");  // joint 4
    inf_take[1].trans[1] = std::numeric_limits<float>::infinity();
    // A quaternion of zero length is finite but cannot be scaled to a rotation, so it needs a
    // check and a message apart from those for NaN and infinity. Index 9 is joint 10, left_foot.
    zero_take[1].joints[9] = {0, 0, 0, 0};  // joint 10
    zero_root[1].root = {0, 0, 0, 0};
    takes_test::write_file(folder.path() / "nan.npy", takes_test::take_bytes(nan_take));
    takes_test::write_file(folder.path() / "inf.npy", takes_test::take_bytes(inf_take));
    takes_test::write_file(folder.path() / "zero.npy", takes_test::take_bytes(zero_take));
    takes_test::write_file(folder.path() / "zero_root.npy", takes_test::take_bytes(zero_root));
    auto far_take = random_take(3, 0.01, 2);  // two days after take.npy on the clock
    // Every arrival moves by the same 172800 s, so the take stays good by itself, with its 0.01 s
    // spacing. It becomes a mistake only beside take.npy, whose start is then more than a day
    // away.
    for (TakeFrame& frame : far_take) frame.arrival_s += 2 * 24 * 3600;
    takes_test::write_file(folder.path() / "far.npy", takes_test::take_bytes(far_take));
    // The name is what "{uid}.npy" turns into for performer 3. With that output pattern the BVH
    // file of uid 3 would land on its own input, which shows up only after the placeholder has
    // been filled in.
    takes_test::write_file(folder.path() / "3.npy", takes_test::take_bytes(random_take(3, 0.01, 3)));
    // A hard link is a second name for the same file, so comparing path texts, even cleaned-up
    // ones, would not reveal that writing to it destroys the take. The cases using it need a check
    // of the file's identity.
    std::filesystem::create_hard_link(folder.path() / "take.npy", folder.path() / "same_take.bvh");
    // Cases that name the avatar file as an output work on this copy, so a relay that did write
    // there would not overwrite the sample data in the source tree.
    std::filesystem::copy_file(TEST_SOURCE_DIR "/sample_data/avatar_parsed_data.json", folder.path() / "avatar.json");
    // Taken after the last input file is made, since anything created later would count as left
    // behind by the relay.
    const auto before = folder.names();

    // Were anything let through, it would meet a port where nothing listens (status 1), never hang.
    std::vector<std::string> args{"--host", "127.0.0.1", "--port", std::to_string(test_support::refused_port())};
    for (std::string arg : GetParam().args) {
        // The text before the placeholder is kept, so "3={dir}/far.npy" becomes "3=" followed by
        // the full path. The 6 is the length of "{dir}/". One replacement is enough because no
        // argument below holds it twice.
        if (const auto at = arg.find("{dir}/"); at != std::string::npos) {
            arg = arg.substr(0, at) + folder.file(arg.substr(at + 6));
        }
        // {base} is the folder's own last name. "{dir}/../{base}/take.npy" goes up one level and
        // back down, which makes a different path text for the same file. {uid} is left alone
        // here, because it is the relay that fills it in.
        if (const auto base = arg.find("{base}"); base != std::string::npos) {
            arg.replace(base, 6, folder.path().filename().string());
        }
        args.push_back(arg);
    }
    const auto run = run_relay(args);
    // Status 2 marks a command line or input that was refused. If the relay had gone on to
    // connect, it would have met the refused port and ended with status 1, so this line also shows
    // that the check came first.
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_EQ(lines_in(run.err), 1u) << run.err;
    std::string says = GetParam().says;
    // The expected text can name two files, as in the case of a uid with two takes, so the loop
    // replaces each {dir}/ in turn. The replacement is the folder's path with its closing slash
    // and has no placeholder in it, so searching on from the same position comes to an end.
    for (auto at = says.find("{dir}/"); at != std::string::npos; at = says.find("{dir}/", at)) {
        says.replace(at, 6, folder.file(""));
    }
    EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
    // Standard output stays empty on a refusal, so a script reading it does not mistake an error
    // for a result.
    EXPECT_EQ(run.out, "");
    // The listing must be the same as before, which rules out a finished output, an empty one and
    // a temporary file under another name.
    EXPECT_EQ(folder.names(), before);
}

// Each entry differs from a good command line in one point, and its text is the part of the
// message that tells this refusal from others. Limits are met from just outside: port 65536, 65
// performers, a uid of 9223372036854775808, which is one above the largest signed 64-bit number. A
// new option with a value or an output file needs its entries here, under a name not yet taken.
INSTANTIATE_TEST_SUITE_P(
    PoseRelay, Refusal,
    testing::Values(
        RefusalCase{"missing_take", {"--take", "{dir}/none.npy", "--bvh", "{dir}/out.bvh"}, "cannot read take"},
        RefusalCase{"truncated_take", {"--take", "{dir}/truncated.npy", "--bvh", "{dir}/out.bvh"}, "truncated"},
        RefusalCase{"text_file_as_take", {"--take", "{dir}/text.npy", "--bvh", "{dir}/out.bvh"}, "cannot read take"},
        RefusalCase{"bad_avatar_json", {"--avatar", "{dir}/bad.json", "--bvh", "{dir}/out.bvh"}, "bad avatar file"},
        RefusalCase{"missing_avatar", {"--avatar", "{dir}/none.json", "--bvh", "{dir}/out.bvh"}, "none.json is missing"},
        RefusalCase{"take_with_nan", {"--take", "{dir}/nan.npy", "--bvh", "{dir}/out.bvh"}, "frame 1: left_knee's quaternion is not finite"},
        RefusalCase{"take_with_infinite_trans", {"--take", "{dir}/inf.npy", "--bvh", "{dir}/out.bvh"}, "frame 1: the translation is not finite"},
        RefusalCase{"take_with_zero_quaternion", {"--take", "{dir}/zero.npy", "--bvh", "{dir}/out.bvh"}, "frame 1: left_foot's quaternion has zero length"},
        RefusalCase{"take_with_zero_root", {"--take", "{dir}/zero_root.npy", "--bvh", "{dir}/out.bvh"}, "frame 1: the root rotation has zero length"},
        RefusalCase{"bvh_is_the_take", {"--take", "{dir}/take.npy", "--bvh", "{dir}/take.npy"}, "is the take"},
        RefusalCase{"bvh_is_the_take_by_another_path", {"--take", "{dir}/take.npy", "--bvh", "{dir}/../" + std::string("{base}") + "/take.npy"}, "is the take"},
        RefusalCase{"bvh_is_the_take_by_another_name", {"--take", "{dir}/take.npy", "--bvh", "{dir}/same_take.bvh"}, "is the take"},
        RefusalCase{"bvh_is_the_avatar", {"--avatar", "{dir}/avatar.json", "--bvh", "{dir}/avatar.json"}, "is the avatar file"},
        RefusalCase{"bvh_empty", {"--bvh", ""}, "--bvh: the file name is empty"},
        RefusalCase{"bvh_empty_with_take", {"--take", "{dir}/take.npy", "--bvh", ""}, "--bvh: the file name is empty"},
        RefusalCase{"port_not_a_number", {"--bvh", "{dir}/out.bvh", "--port", "abc"}, "--port: wants a whole number from 1 to 65535, got 'abc'"},
        RefusalCase{"port_fraction", {"--bvh", "{dir}/out.bvh", "--port", "80.5"}, "--port: wants a whole number"},
        RefusalCase{"uid_not_a_number", {"--bvh", "{dir}/out.bvh", "--uid", "me"}, "--uid: wants a whole number"},
        RefusalCase{"uid_empty", {"--bvh", "{dir}/out.bvh", "--uid", ""}, "--uid: wants a user id or a list of them, got none"},
        RefusalCase{"uid_twice_in_a_list", {"--bvh", "{dir}/out.bvh", "--uid", "0,3,0"}, "--uid: 0 is listed twice"},
        RefusalCase{"uid_twice_across_options", {"--bvh", "{dir}/out.bvh", "--uid", "3", "--uid", "7,3"}, "--uid: 3 is listed twice"},
        RefusalCase{"uid_in_a_list_not_a_number", {"--bvh", "{dir}/out.bvh", "--uid", "0,three"}, "--uid: wants a whole number (64-bit), got 'three'"},
        RefusalCase{"uid_empty_in_a_list", {"--bvh", "{dir}/out.bvh", "--uid", "0,,3"}, "--uid: wants a whole number (64-bit), got ''"},
        RefusalCase{"uid_beyond_64_bits", {"--bvh", "{dir}/out.bvh", "--uid", "0,9223372036854775808"}, "got '9223372036854775808'"},
        RefusalCase{"uid_over_64_performers", {"--bvh", "{dir}/out.bvh", "--uid", uid_list(65)}, "--uid: at most 64 performers, got 65"},
        RefusalCase{"vmc_uid_not_listed", {"--uid", "0,3", "--vmc", "7=127.0.0.1:39539"}, "--vmc 7=127.0.0.1:39539: uid 7 is not one of --uid"},
        RefusalCase{"vmc_uid_not_the_default", {"--vmc", "3=127.0.0.1:39539"}, "uid 3 is not one of --uid"},
        RefusalCase{"vmc_uid_not_a_number", {"--uid", "0,3", "--vmc", "three=127.0.0.1:39539"}, "wants a user id (a whole number) before '='"},
        RefusalCase{"vmc_uid_empty", {"--vmc", "=127.0.0.1:39539"}, "wants a user id (a whole number) before '='"},
        RefusalCase{"vmc_uid_without_address", {"--uid", "0,3", "--vmc", "3="}, "bad --vmc address ''"},
        RefusalCase{"seconds_not_a_number", {"--bvh", "{dir}/out.bvh", "--seconds", "ten"}, "--seconds: wants a whole number"},
        RefusalCase{"fps_0", {"--bvh", "{dir}/out.bvh", "--fps", "0"}, "--fps: wants a number"},
        RefusalCase{"fps_not_a_number", {"--bvh", "{dir}/out.bvh", "--fps", "nan"}, "--fps: wants a number"},
        RefusalCase{"fps_without_bvh", {"--vmc", "127.0.0.1:39539", "--fps", "30"}, "--fps needs --bvh"},
        RefusalCase{"avatar_with_23_points", {"--avatar", "{dir}/short.json", "--bvh", "{dir}/out.bvh"}, "23 points"},
        RefusalCase{"vmc_without_port", {"--vmc", "127.0.0.1", "--bvh", "{dir}/out.bvh"}, "bad --vmc address"},
        RefusalCase{"vmc_empty_port", {"--vmc", "127.0.0.1:", "--bvh", "{dir}/out.bvh"}, "bad --vmc address"},
        RefusalCase{"vmc_port_0", {"--vmc", "127.0.0.1:0"}, "from 1 to 65535"},
        RefusalCase{"vmc_port_too_big", {"--vmc", "127.0.0.1:65536"}, "from 1 to 65535"},
        RefusalCase{"vmc_port_not_a_number", {"--vmc", "127.0.0.1:vmc"}, "from 1 to 65535"},
        RefusalCase{"vmc_second_address_bad", {"--vmc", "127.0.0.1:39539", "--vmc", "localhost:-1"}, "localhost:-1"},
        // A label longer than DNS allows (63 bytes): the resolver refuses the name without asking a server.
        RefusalCase{"vmc_unresolvable", {"--vmc", std::string(64, 'x') + ".invalid:39539", "--bvh", "{dir}/out.bvh"}, "cannot resolve"},
        RefusalCase{"vmc_without_value", {"--vmc"}, "pose_relay: "},
        RefusalCase{"bvh_in_missing_folder", {"--bvh", "{dir}/none/out.bvh"}, "cannot write"},
        RefusalCase{"bvh_is_a_folder", {"--bvh", "{dir}/"}, "is a directory"},
        RefusalCase{"take_without_bvh", {"--take", "{dir}/take.npy"}, "--take needs --bvh"},
        RefusalCase{"take_with_vmc", {"--take", "{dir}/take.npy", "--bvh", "{dir}/out.bvh", "--vmc", "127.0.0.1:39539"}, "excludes"},
        RefusalCase{"unknown_option", {"--bvh", "{dir}/out.bvh", "--frobnicate"}, "--frobnicate"},
        RefusalCase{"port_0", {"--bvh", "{dir}/out.bvh", "--port", "0"}, "--port: wants a whole number from 1 to 65535, got '0'"},
        RefusalCase{"seconds_0", {"--bvh", "{dir}/out.bvh", "--seconds", "0"}, "--seconds"},
        RefusalCase{"bvh_names_unknown", {"--bvh", "{dir}/out.bvh", "--bvh-names", "maya"}, "--bvh-names: wants one of ours|mixamo|vrm, got 'maya'"},
        RefusalCase{"bvh_rest_unknown", {"--bvh", "{dir}/out.bvh", "--bvh-rest", "apose"}, "--bvh-rest: wants one of ours|tpose, got 'apose'"},
        RefusalCase{"bvh_names_without_bvh", {"--vmc", "127.0.0.1:39539", "--bvh-names", "mixamo"}, "--bvh-names needs --bvh"},
        RefusalCase{"bvh_rest_without_bvh", {"--vmc", "127.0.0.1:39539", "--bvh-rest", "tpose"}, "--bvh-rest needs --bvh"},
        RefusalCase{"neither_vmc_nor_bvh", {}, "nothing to do"},
        // --gltf and --vrma: the BVH path's checks, and no two outputs on one file.
        RefusalCase{"gltf_empty", {"--gltf", ""}, "--gltf: the file name is empty"},
        RefusalCase{"vrma_empty_with_take", {"--take", "{dir}/take.npy", "--vrma", ""}, "--vrma: the file name is empty"},
        RefusalCase{"gltf_is_the_take", {"--take", "{dir}/take.npy", "--gltf", "{dir}/take.npy"}, "--gltf {dir}/take.npy is the take"},
        RefusalCase{"vrma_is_the_take_by_another_name", {"--take", "{dir}/take.npy", "--vrma", "{dir}/same_take.bvh"}, "is the take"},
        RefusalCase{"gltf_is_the_avatar", {"--avatar", "{dir}/avatar.json", "--gltf", "{dir}/avatar.json"}, "is the avatar file"},
        RefusalCase{"gltf_is_the_bvh", {"--bvh", "{dir}/out.bvh", "--gltf", "{dir}/out.bvh"}, "--gltf {dir}/out.bvh is the file of --bvh too"},
        RefusalCase{"vrma_is_the_gltf_by_another_path", {"--take", "{dir}/take.npy", "--gltf", "{dir}/out.glb", "--vrma", "{dir}/../" + std::string("{base}") + "/out.glb"}, "is the file of --gltf too"},
        RefusalCase{"gltf_in_missing_folder", {"--gltf", "{dir}/none/out.glb"}, "cannot write"},
        RefusalCase{"vrma_is_a_folder", {"--take", "{dir}/take.npy", "--vrma", "{dir}/"}, "is a directory"},
        RefusalCase{"gltf_with_nan_take", {"--take", "{dir}/nan.npy", "--gltf", "{dir}/out.glb"}, "frame 1: left_knee's quaternion is not finite"},
        RefusalCase{"vrma_with_zero_quaternion_take", {"--take", "{dir}/zero.npy", "--vrma", "{dir}/out.vrma"}, "frame 1: left_foot's quaternion has zero length"},
        RefusalCase{"bvh_names_with_gltf_only", {"--take", "{dir}/take.npy", "--gltf", "{dir}/out.glb", "--bvh-names", "vrm"}, "--bvh-names needs --bvh"},
        RefusalCase{"take_without_output", {"--take", "{dir}/take.npy"}, "--take needs --bvh, --gltf or --vrma"},
        RefusalCase{"fps_without_output", {"--vmc", "127.0.0.1:39539", "--fps", "30"}, "--fps needs --bvh, --gltf or --vrma"},
        RefusalCase{"take_with_vmc_and_gltf", {"--take", "{dir}/take.npy", "--gltf", "{dir}/out.glb", "--vmc", "127.0.0.1:39539"}, "excludes"},
        // Several takes: a file per performer needs {uid} in its name, a performer one take.
        RefusalCase{"two_performers_live_one_bvh_name", {"--uid", "0,3", "--bvh", "{dir}/out.bvh", "--gltf", "{dir}/all.glb"}, "--bvh {dir}/out.bvh: with several performers the name needs {uid}"},
        RefusalCase{"two_performers_live_one_vrma_name", {"--uid", "0", "--uid", "3", "--vrma", "{dir}/out.vrma"}, "--vrma {dir}/out.vrma: with several performers the name needs {uid}"},
        RefusalCase{"two_takes_one_bvh_name", {"--take", "{dir}/take.npy", "--take", "3={dir}/far.npy", "--bvh", "{dir}/out.bvh"}, "--bvh {dir}/out.bvh: with several performers the name needs {uid}"},
        RefusalCase{"two_takes_one_vrma_name", {"--take", "{dir}/take.npy", "--take", "-3={dir}/far.npy", "--gltf", "{dir}/all.glb", "--vrma", "{dir}/out.vrma"}, "--vrma {dir}/out.vrma: with several performers the name needs {uid}"},
        RefusalCase{"a_uid_with_two_takes", {"--take", "7={dir}/take.npy", "--take", "7={dir}/far.npy", "--gltf", "{dir}/out.glb"}, "--take: uid 7 has two takes, {dir}/take.npy and {dir}/far.npy"},
        RefusalCase{"two_takes_of_the_first_performer", {"--uid", "5", "--take", "{dir}/take.npy", "--take", "{dir}/far.npy", "--gltf", "{dir}/out.glb"}, "--take: uid 5 has two takes"},
        RefusalCase{"take_of_a_uid_without_file", {"--take", "3=", "--gltf", "{dir}/out.glb"}, "--take: the file name is empty"},
        RefusalCase{"takes_of_two_runs", {"--take", "{dir}/take.npy", "--take", "3={dir}/far.npy", "--gltf", "{dir}/out.glb"}, "start more than a day apart"},
        RefusalCase{"a_performers_bvh_is_the_take", {"--take", "{dir}/take.npy", "--take", "3={dir}/3.npy", "--bvh", "{dir}/{uid}.npy"}, "--bvh {dir}/3.npy is the take"},
        RefusalCase{"two_performers_bvh_files_on_one", {"--take", "{dir}/take.npy", "--take", "3={dir}/far.npy", "--bvh", "{dir}/a{uid}.bvh", "--vrma", "{dir}/a{uid}.bvh"}, "--vrma {dir}/a0.bvh is the file of --bvh too"}),
    [](const testing::TestParamInfo<RefusalCase>& param) { return std::string(param.param.name); });

TEST(PoseRelay, ARefusedConnectionIsStatus1AndLeavesNoFile) {
    ScratchFolder folder("refused");
    const std::string port = std::to_string(test_support::refused_port());
    // Both outputs are well formed, so the command line passes its checks and the run gets as far
    // as the connection. That separates status 1 here from the status 2 of the refusals above.
    const auto run = run_relay({"--host", "127.0.0.1", "--port", port, "--bvh", folder.file("out.bvh"), "--vmc",
                                "127.0.0.1:39539"});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    // Where, and the library's status by name and in words.
    EXPECT_EQ(run.err, "pose_relay: cannot connect to 127.0.0.1:" + port +
                           ": ZUMAVO_WS_SDK_E_CONNECT (-3), " + zumavo_ws_sdk_status_text(-3) + "\n");
    // The folder began empty and must end empty: asking for out.bvh may leave neither the file nor
    // a temporary one when no frame came.
    EXPECT_TRUE(folder.names().empty());
}

// Several performers: the first refused attempt ends the run before any other option matters, naming its uid.
TEST(PoseRelay, ARefusedConnectionOfSeveralPerformersIsStatus1) {
    const std::string port = std::to_string(test_support::refused_port());
    // 64 performers is the most that is accepted, as 65 are refused above. The --vmc option names
    // uid 63, the last of the list, so it passes the check that its uid is listed.
    const auto run = run_relay({"--host", "127.0.0.1", "--port", port, "--uid", uid_list(64), "--vmc", "63=127.0.0.1:39539"});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(lines_in(run.err), 1u) << run.err;
    // The text is compared up to "(uid " and again from "): " on. The number between them is left
    // open, because the test does not fix which performer's attempt is refused first.
    EXPECT_TRUE(run.err.starts_with("pose_relay: cannot connect to 127.0.0.1:" + port + " (uid ")) << run.err;
    EXPECT_NE(run.err.find("): ZUMAVO_WS_SDK_E_CONNECT (-3), " + std::string(zumavo_ws_sdk_status_text(-3)) + "\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
}

TEST(PoseRelay, HelpListsTheOptions) {
    const auto run = run_relay({"--help"});
    EXPECT_EQ(run.exit_code, 0);
    // The last two entries hold the choices as well as the option, so adding or renaming a choice
    // of --bvh-names or --bvh-rest has to show up in the help text and here.
    for (const char* option : {"--host", "--port", "--uid", "--seconds", "--vmc", "--bvh", "--gltf", "--vrma", "--fps", "--avatar", "--take",
                               "--bvh-names ours|mixamo|vrm", "--bvh-rest ours|tpose"}) {
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
}

// Gives the rest position of each joint by joint index, in metres. The conversions below pass no
// --avatar, so comparing their output with this file also pins down which rest pose the relay uses
// by default.
std::array<std::array<float, 3>, 24> sample_rest() {
    std::vector<Vec3f> a, b, c, d, skeleton;
    // The loader fills five lists and the first four are not needed here. The skeleton comes last,
    // after which the fixed array is filled from it.
    avatar::load_avatar_data(TEST_SOURCE_DIR "/sample_data/avatar_parsed_data.json", a, b, c, d, skeleton);
    std::array<std::array<float, 3>, 24> rest{};
    // The checked at(j) is evaluated first, since a braced list runs from left to right. A
    // skeleton with fewer than 24 points therefore throws before the unchecked y and z are read.
    for (std::size_t j = 0; j < 24; ++j) rest[j] = {skeleton.at(j).x, skeleton[j].y, skeleton[j].z};
    return rest;
}

// The order in which the BVH file lists its joints: each one is followed by its whole branch
// before the next sibling starts. The index arrays and the other name lists below are matched to
// it by position, so a change here has to be made in all of them.
const std::vector<std::string> file_order = {
    "pelvis", "left_hip", "left_knee", "left_ankle", "left_foot", "right_hip", "right_knee", "right_ankle",
    "right_foot", "spine1", "spine2", "spine3", "neck", "head", "left_collar", "left_shoulder", "left_elbow",
    "left_wrist", "left_hand", "right_collar", "right_shoulder", "right_elbow", "right_wrist", "right_hand"};
// Leads from a place in the file to the joint index used by takes and parents. Place 2 is
// left_knee and holds 4, so its rotation is joints[3] of a frame. Mixing up the two numberings
// would still compile and would compare the wrong joints.
constexpr std::array<int, 24> joint_index_in_file_order = {0, 1, 4, 7, 10, 2, 5, 8, 11, 3, 6, 9,
                                                           12, 15, 13, 16, 18, 20, 22, 14, 17, 19, 21, 23};
// Indexed by joint index, not by place in the file, and holding joint indices too. The entry at 4
// (left_knee) is 1 (left_hip), and -1 marks the root. A parent's index is smaller than its
// child's.
constexpr std::array<int, 24> parents = {-1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 12, 13, 14, 16, 17, 18, 19, 20, 21};

// Checks the hierarchy first and the motion after it, with an arrival step of 1/240 s. The
// hierarchy part fixes names, parents, channels, offsets and End Sites; the motion part then
// relies on that order to find each joint's numbers.
TEST(PoseRelay, ConvertsATakeToBvh) {
    ScratchFolder folder("offline");
    const auto frames = random_take(40, 1.0 / 240, 3);
    takes_test::write_file(folder.path() / "take.npy", takes_test::take_bytes(frames));
    // An older file at the destination is replaced.
    takes_test::write_file(folder.path() / "walk.bvh", "old");
    const auto run = run_relay({"--take", folder.file("take.npy"), "--bvh", folder.file("walk.bvh")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Comparing the whole listing shows that nothing is left beside the take and its output, such
    // as a temporary file.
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
            // The parent table holds joint indices while the file reader counts in file order, so
            // the parent is searched for to get its place. For left_foot at place 4, j is 10, its
            // parent is joint 7, and 7 stands at place 3, left_ankle.
            EXPECT_EQ(joint.parent, std::find(joint_index_in_file_order.begin(), joint_index_in_file_order.end(), parent) -
                                        joint_index_in_file_order.begin())
                << joint.name;
            EXPECT_EQ(joint.channels, (std::vector<std::string>{"Zrotation", "Xrotation", "Yrotation"}));
        }
        for (int i = 0; i < 3; ++i) {
            // The root's OFFSET has to be zero even though the pelvis has a rest position of its
            // own, because the position channels carry the whole translation. Any other joint gets
            // the vector from its parent's rest position to its own.
            const double offset_m = parent < 0 ? 0.0 : rest[j][i] - rest[static_cast<std::size_t>(parent)][i];
            EXPECT_NEAR(joint.offset[i], 100 * offset_m, 1e-4) << joint.name;
            if (joint.has_end_site) {
                // A leaf has no child to show where its bone ends, so its End Site goes on in the
                // bone's own direction for half its length. An offset of 0.08 m is written as
                // OFFSET 8 and End Site 4 in centimetres, hence the factor 50.
                EXPECT_NEAR(joint.end_site[i], 50 * offset_m, 1e-4) << joint.name;
            }
        }
        // Head, both feet and both hands, the joints that are nobody's parent in the table above.
        // An End Site anywhere else is an error, just as a missing one is here.
        const bool leaf = j == 15 || j == 10 || j == 11 || j == 22 || j == 23;
        EXPECT_EQ(joint.has_end_site, leaf) << joint.name;
    }

    ASSERT_EQ(bvh.frames, 40);
    EXPECT_NEAR(bvh.frame_time, 1.0 / 240, 1e-9);
    ASSERT_EQ(bvh.motion.size(), 40u);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const auto& row = bvh.motion[f];
        // Three positions and 24 triples of angles make 75 numbers. The check has to stop the
        // test, because the lines after it index into the row without looking at its length.
        ASSERT_EQ(row.size(), 3u + 3u * 24u);
        // The take is in metres and the file in centimetres. With a root OFFSET of zero, the
        // position channels are the take's translation times 100 and nothing more.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(row[static_cast<std::size_t>(i)], 100.0 * frames[f].trans[static_cast<std::size_t>(i)], 1e-5);
        for (std::size_t k = 0; k < 24; ++k) {
            const auto j = static_cast<std::size_t>(joint_index_in_file_order[k]);
            // The root rotation has a field of its own, so joint j of the skeleton is joints[j -
            // 1] for any j above 0.
            const auto& q = j == 0 ? frames[f].root : frames[f].joints[j - 1];
            const auto expected = relay_test::matrix_of(q[0], q[1], q[2], q[3]);
            // Triple k starts at column 3 + 3k, so the root uses columns 3 to 5 and the last joint
            // 72 to 74. Matrices are compared, not angles or quaternions, because several angle
            // triples give one rotation and so do q and -q.
            const auto got = relay_test::matrix_of_zxy_degrees(row[3 + 3 * k], row[4 + 3 * k], row[5 + 3 * k]);
            // Six decimals of a degree.
            EXPECT_LE(relay_test::largest_difference(got, expected), 1e-7) << "frame " << f << " " << file_order[k];
        }
    }
}

// The names each option gives, in file order (as file_order).
const std::vector<std::string> mixamo_file_order = {
    "Hips", "LeftUpLeg", "LeftLeg", "LeftFoot", "LeftToeBase", "RightUpLeg", "RightLeg", "RightFoot",
    "RightToeBase", "Spine", "Spine1", "Spine2", "Neck", "Head", "LeftShoulder", "LeftArm", "LeftForeArm",
    "LeftHand", "LeftHandMiddle1", "RightShoulder", "RightArm", "RightForeArm", "RightHand", "RightHandMiddle1"};
// Matched to file_order by position. The same word can mean different joints: leftShoulder stands
// at place 14, which is left_collar, while left_shoulder at place 15 is leftUpperArm. Matching by
// similar names would shift the arm by one bone.
const std::vector<std::string> vrm_file_order = {
    "hips", "leftUpperLeg", "leftLowerLeg", "leftFoot", "leftToes", "rightUpperLeg", "rightLowerLeg", "rightFoot",
    "rightToes", "spine", "chest", "upperChest", "neck", "head", "leftShoulder", "leftUpperArm", "leftLowerArm",
    "leftHand", "leftMiddleProximal", "rightShoulder", "rightUpperArm", "rightLowerArm", "rightHand",
    "rightMiddleProximal"};

// The first two fields are passed to the relay as they stand, and joined they also make the test's
// name. The list of expected names is pointed to, not copied, and has to outlive the test, as the
// lists at namespace scope do.
struct RigCase {
    const char* names;
    const char* rest;
    const std::vector<std::string>* expected_names;
};

void PrintTo(const RigCase& c, std::ostream* out) { *out << c.names << "_" << c.rest; }

class BvhForRigs : public testing::TestWithParam<RigCase> {};

// Any names, any rest: every joint and End Site of every frame where the plain file puts it.
TEST_P(BvhForRigs, KeepsEveryJointWhereThePlainFilePutsIt) {
    ScratchFolder folder("rigs");
    const auto frames = random_take(30, 1.0 / 60, 11);
    takes_test::write_file(folder.path() / "take.npy", takes_test::take_bytes(frames));
    // The same take is converted twice, once without the rig options and once with them. The plain
    // file, checked number by number in the test above, then serves as the reference for the
    // other.
    const auto plain_run = run_relay({"--take", folder.file("take.npy"), "--bvh", folder.file("plain.bvh")});
    ASSERT_EQ(plain_run.exit_code, 0) << plain_run.err;
    const auto run = run_relay({"--take", folder.file("take.npy"), "--bvh", folder.file("rig.bvh"), "--bvh-names",
                                GetParam().names, "--bvh-rest", GetParam().rest});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const relay_test::BvhFile plain = relay_test::read_bvh(folder.file("plain.bvh"));
    const relay_test::BvhFile bvh = relay_test::read_bvh(folder.file("rig.bvh"));

    ASSERT_EQ(bvh.joints.size(), 24u);
    for (std::size_t k = 0; k < 24; ++k) {
        EXPECT_EQ(bvh.joints[k].name, (*GetParam().expected_names)[k]);
        EXPECT_EQ(bvh.joints[k].parent, plain.joints[k].parent) << bvh.joints[k].name;
        EXPECT_EQ(bvh.joints[k].channels, plain.joints[k].channels) << bvh.joints[k].name;
        // Every bone keeps its length, End Sites too.
        const auto length = [](const std::array<double, 3>& v) { return std::hypot(v[0], v[1], v[2]); };
        // A new rest pose may turn a bone but not stretch it, so lengths are compared here and
        // directions further down. A joint without an End Site has zeros in both files and passes.
        EXPECT_NEAR(length(bvh.joints[k].offset), length(plain.joints[k].offset), 1e-4) << bvh.joints[k].name;
        EXPECT_NEAR(length(bvh.joints[k].end_site), length(plain.joints[k].end_site), 1e-4) << bvh.joints[k].name;
    }
    // The field is a C string, so it is wrapped in std::string first. Comparing it with the
    // literal directly would compare two addresses.
    if (std::string(GetParam().rest) == "tpose") {
        // Arms straight out sideways (the body's left is +x), legs straight down, in centimetres.
        const auto along = [&](const std::string& joint, std::array<double, 3> direction) {
            // The joint is looked up by its plain name even when the file uses other names, since
            // all the lists share one order. Its OFFSET is the bone that leads to it, so
            // left_elbow stands for the upper arm.
            const auto& offset = bvh.joints[static_cast<std::size_t>(
                                                std::find(file_order.begin(), file_order.end(), joint) -
                                                file_order.begin())]
                                     .offset;
            const double length = std::hypot(offset[0], offset[1], offset[2]);
            // Without a minimum length a zero OFFSET would pass, as 0 times any direction is 0.
            // One centimetre is far shorter than any of these bones. A failed assertion leaves the
            // lambda alone, and the other joints are still checked.
            ASSERT_GT(length, 1.0) << joint;
            for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(offset[i], length * direction[i], 1e-4) << joint;
        };
        for (const char* joint : {"left_shoulder", "left_elbow", "left_wrist", "left_hand"}) along(joint, {1, 0, 0});
        for (const char* joint : {"right_shoulder", "right_elbow", "right_wrist", "right_hand"}) along(joint, {-1, 0, 0});
        for (const char* joint : {"left_knee", "left_ankle", "right_knee", "right_ankle"}) along(joint, {0, -1, 0});
    } else {
        // Exact equality, not a tolerance: with the rest pose left alone, the names are all that
        // may change and every offset has to read back as the same number.
        for (std::size_t k = 0; k < 24; ++k) EXPECT_EQ(bvh.joints[k].offset, plain.joints[k].offset);
    }

    ASSERT_EQ(bvh.motion.size(), frames.size());
    ASSERT_EQ(plain.motion.size(), frames.size());
    for (std::size_t f = 0; f < frames.size(); ++f) {
        // With another rest pose the channels have to change for the body to stay in place, so
        // rows cannot be compared number by number. Both files are posed from their own offsets
        // and channels, and what is compared is where the joints end up.
        const relay_test::Posed got = relay_test::pose(bvh, bvh.motion[f]);
        const relay_test::Posed expected = relay_test::pose(plain, plain.motion[f]);
        // End Sites too: a leaf's tip follows its bone as in the plain file.
        const auto tip = [](const relay_test::BvhJoint& joint, const relay_test::Posed& p, std::size_t k) {
            // The End Site is in centimetres in the joint's own frame, while posed positions are
            // in metres. It is divided by 100, turned by the joint's rotation and added to the
            // joint's place. Where there is no End Site the vector is zero and the tip is the
            // joint itself.
            const auto& e = joint.end_site;
            return relay_test::plus(p.at[k], relay_test::times(p.turn[k], {e[0] / 100, e[1] / 100, e[2] / 100}));
        };
        for (std::size_t k = 0; k < 24; ++k) {
            const auto got_tip = tip(bvh.joints[k], got, k), expected_tip = tip(plain.joints[k], expected, k);
            for (std::size_t i = 0; i < 3; ++i) {
                // Comparing places alone would miss a leaf joint that is turned wrongly, as
                // nothing hangs from it; the tip on the next line moves with that rotation. The
                // tolerance is a tenth of a millimetre.
                EXPECT_NEAR(got.at[k][i], expected.at[k][i], 1e-4) << "frame " << f << " " << file_order[k];
                EXPECT_NEAR(got_tip[i], expected_tip[i], 1e-4) << "frame " << f << " " << file_order[k] << "'s End Site";
            }
        }
    }
}

// Five of the six pairs of names and rests. The sixth, "ours" with "ours", is left out because it
// would compare the plain conversion with itself.
INSTANTIATE_TEST_SUITE_P(
    NamesAndRests, BvhForRigs,
    testing::Values(RigCase{"ours", "tpose", &file_order}, RigCase{"mixamo", "ours", &mixamo_file_order},
                    RigCase{"mixamo", "tpose", &mixamo_file_order}, RigCase{"vrm", "ours", &vrm_file_order},
                    RigCase{"vrm", "tpose", &vrm_file_order}),
    [](const testing::TestParamInfo<RigCase>& param) {
        return std::string(param.param.names) + "_" + param.param.rest;
    });

// A .glb file's container, checked byte by byte (glTF 2.0, "Binary glTF Layout"): its JSON
// and its binary buffer.
struct Glb {
    nlohmann::json json;
    std::string bin;
};

// Puts a number together from its lowest byte up, whatever the machine's own byte order: 00 01 00
// 00 gives 256. The cast to unsigned char comes first, because a byte of 0x80 or more could
// otherwise be widened as a negative number and set all the higher bits. Reading past the end
// throws.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(at + i))) << (8 * i);
    return value;
}

Glb read_glb(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Glb glb;
    EXPECT_GE(bytes.size(), 28u);
    // The smallest size is 12 bytes of file header and 8 for the header of each of two chunks. A
    // function with a return value cannot use ASSERT, so a short file, or a missing one that reads
    // as empty, is reported and an empty result returned before the fixed offsets are read.
    if (bytes.size() < 28) return glb;
    EXPECT_EQ(bytes.substr(0, 4), "glTF");
    EXPECT_EQ(u32_at(bytes, 4), 2u);
    EXPECT_EQ(u32_at(bytes, 8), bytes.size());
    // The JSON chunk's length is at byte 12, its type at 16 and its text from 20. Chunks have to
    // be a multiple of 4 bytes long, which is why padding can follow the text.
    const std::uint32_t json_length = u32_at(bytes, 12);
    EXPECT_EQ(json_length % 4, 0u);
    EXPECT_EQ(bytes.substr(16, 4), "JSON");
    const std::string text = bytes.substr(20, json_length);
    EXPECT_EQ(text.find_last_not_of(' '), text.rfind('}'));  // padded with spaces
    glb.json = nlohmann::json::parse(text);
    // The binary chunk begins right after the padded JSON. For a JSON length of 1000 its header is
    // at 1020 and its data at 1028.
    const std::size_t bin_at = 20 + json_length;
    const std::uint32_t bin_length = u32_at(bytes, bin_at);
    EXPECT_EQ(bin_length % 4, 0u);
    // The length is given because the tag ends in a zero byte. Built from the literal alone, the
    // string would stop there and hold three characters.
    EXPECT_EQ(bytes.substr(bin_at + 4, 4), std::string("BIN\0", 4));
    // The two chunks have to fill the file exactly. Together with the total length read from the
    // header, this rules out both a cut-off buffer and stray bytes after it.
    EXPECT_EQ(bin_at + 8 + bin_length, bytes.size());
    glb.bin = bytes.substr(bin_at + 8, bin_length);
    return glb;
}

// The floats of an accessor (whose bufferView holds only it, tightly packed).
std::vector<float> accessor_floats(const Glb& glb, std::size_t accessor) {
    const auto& a = glb.json["accessors"][accessor];
    const auto& view = glb.json["bufferViews"][a["bufferView"].get<std::size_t>()];
    EXPECT_EQ(a["componentType"], 5126);
    // The size comes from the buffer view and is checked against the accessor's count afterwards.
    // For 40 keys of type VEC3 the view must be 480 bytes, which makes 120 floats and equals 40
    // times 3. A view shared with another accessor would fail that check.
    std::vector<float> values(view["byteLength"].get<std::size_t>() / 4);
    // The bytes are copied because the buffer is a string and need not be aligned for floats. They
    // are taken over in the machine's own byte order, which matches the file on a little-endian
    // machine.
    std::memcpy(values.data(), glb.bin.data() + view["byteOffset"].get<std::size_t>(), values.size() * 4);
    const std::size_t width = a["type"] == "SCALAR" ? 1 : a["type"] == "VEC3" ? 3 : 4;
    EXPECT_EQ(values.size(), a["count"].get<std::size_t>() * width);
    return values;
}

// --gltf and --vrma beside --bvh from one take: a node per joint at the rest (the T-pose for
// VRMA), a LINEAR rotation channel per joint and a translation channel on the root, keyed at
// the BVH file's frame times; the glTF rotations are the take's own (up to sign).
TEST(PoseRelay, ConvertsATakeToGlbAndVrma) {
    ScratchFolder folder("gltf");
    const auto frames = random_take(40, 1.0 / 240, 3);
    takes_test::write_file(folder.path() / "take.npy", takes_test::take_bytes(frames));
    takes_test::write_file(folder.path() / "walk.glb", "old");
    const auto run = run_relay({"--take", folder.file("take.npy"), "--bvh", folder.file("walk.bvh"), "--gltf",
                                folder.file("walk.glb"), "--vrma", folder.file("walk.vrma")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The whole output is compared, so a further line or another order of the files counts as a
    // failure. All three files report the same 40 frames, as they come from one timeline.
    EXPECT_EQ(run.out, "Wrote 40 frames to " + folder.file("walk.bvh") + "\nWrote 40 frames to " +
                           folder.file("walk.glb") + "\nWrote 40 frames to " + folder.file("walk.vrma") + "\n");
    EXPECT_EQ(folder.names(), (std::set<std::string>{"take.npy", "walk.bvh", "walk.glb", "walk.vrma"}));
    const auto rest = sample_rest();

    for (const bool vrma : {false, true}) {
        SCOPED_TRACE(vrma ? "vrma" : "glb");
        const Glb glb = read_glb(folder.file(vrma ? "walk.vrma" : "walk.glb"));
        const auto& json = glb.json;
        EXPECT_EQ(json["asset"]["version"], "2.0");
        ASSERT_EQ(json["nodes"].size(), 24u);
        if (!vrma) {
            for (std::size_t j = 0; j < 24; ++j) {
                // Nodes are in joint index order, unlike the BVH file, so the name is found by
                // searching for j and taking its place. Node 4 is found at place 2, which gives
                // left_knee.
                EXPECT_EQ(json["nodes"][j]["name"], std::string(file_order[static_cast<std::size_t>(
                    std::find(joint_index_in_file_order.begin(), joint_index_in_file_order.end(), static_cast<int>(j)) -
                    joint_index_in_file_order.begin())]));
                for (std::size_t i = 0; i < 3; ++i) {
                    // Translations are in metres here, and the root keeps its rest position where
                    // the BVH file has a zero OFFSET. The other nodes hold the vector from their
                    // parent, as in the BVH file.
                    const double expected = parents[j] < 0 ? rest[j][i] : rest[j][i] - rest[static_cast<std::size_t>(parents[j])][i];
                    EXPECT_NEAR(json["nodes"][j]["translation"][i].get<double>(), expected, 1e-6) << j;
                }
            }
            EXPECT_FALSE(json.contains("extensionsUsed"));
        } else {
            EXPECT_EQ(json["extensionsUsed"], nlohmann::json::array({"VRMC_vrm_animation"}));
            const auto& extension = json["extensions"]["VRMC_vrm_animation"];
            EXPECT_EQ(extension["specVersion"], "1.0");
            // 22 of the 24 nodes are mapped to bones. The two lines after this one tie bone names
            // to node numbers, so a list of the right size with shifted nodes does not pass.
            EXPECT_EQ(extension["humanoid"]["humanBones"].size(), 22u);
            EXPECT_EQ(extension["humanoid"]["humanBones"]["hips"]["node"], 0);
            EXPECT_EQ(extension["humanoid"]["humanBones"]["leftUpperArm"]["node"], 16);
            // The T-pose: the left arm straight out along +x.
            const auto& elbow = json["nodes"][18]["translation"];
            // Node 18 is left_elbow, and its translation is the upper arm. The length is checked
            // as well as the direction, since a zero vector would satisfy the two lines after it.
            EXPECT_GT(elbow[0].get<double>(), 0.1);
            EXPECT_NEAR(elbow[1].get<double>(), 0, 1e-6);
            EXPECT_NEAR(elbow[2].get<double>(), 0, 1e-6);
        }
        ASSERT_EQ(json["animations"].size(), 1u);
        const auto& animation = json["animations"][0];
        // 24 rotations and the root's translation make 25 channels.
        ASSERT_EQ(animation["channels"].size(), 25u);
        // The times are read once, from the first sampler. The loop below requires every sampler
        // to have the same input, so this check covers all of them.
        const std::vector<float> times = accessor_floats(glb, animation["samplers"][0]["input"]);
        ASSERT_EQ(times.size(), 40u);
        for (std::size_t k = 0; k < 40; ++k) EXPECT_NEAR(times[k], static_cast<double>(k) / 240, 1e-6) << k;
        for (std::size_t c = 0; c < 25; ++c) {
            const auto& channel = animation["channels"][c];
            const auto& sampler = animation["samplers"][channel["sampler"].get<std::size_t>()];
            EXPECT_EQ(sampler["interpolation"], "LINEAR");
            EXPECT_EQ(sampler["input"], animation["samplers"][0]["input"]);
            const std::size_t node = channel["target"]["node"];
            const std::vector<float> values = accessor_floats(glb, sampler["output"]);
            if (channel["target"]["path"] == "translation") {
                EXPECT_EQ(node, 0u);
                for (std::size_t k = 0; k < 40; ++k) {
                    // An animated translation takes the place of the node's own one instead of
                    // adding to it. The keys are therefore the take's translations themselves, in
                    // metres, with no rest position taken off.
                    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(values[3 * k + i], frames[k].trans[i], 1e-6);
                }
                continue;
            }
            EXPECT_EQ(channel["target"]["path"], "rotation");
            if (vrma) continue;  // VRMA's rotations are checked against three-vrm (tests/relay_receivers)
            for (std::size_t k = 0; k < 40; ++k) {
                const auto& q = node == 0 ? frames[k].root : frames[k].joints[node - 1];
                // q and -q are the same rotation, and the file may hold either. A negative dot
                // product means the two point opposite ways, so the file's values are negated
                // before the components are compared.
                const float sign = values[4 * k] * q[0] + values[4 * k + 1] * q[1] + values[4 * k + 2] * q[2] +
                                   values[4 * k + 3] * q[3] < 0 ? -1.0f : 1.0f;
                for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(sign * values[4 * k + i], q[i], 1e-6) << node << " " << k;
            }
        }
    }
}

// --fps lays the glTF keys on its grid, as the BVH frames: 240 frames/s at 120 keeps every other frame.
TEST(PoseRelay, FpsSetsTheGltfKeyTimes) {
    ScratchFolder folder("gltf_fps");
    // 41 frames at 1/240 s span 40/240 s. On a grid of 1/120 s that is 20 steps, so 21 keys
    // including both ends.
    auto frames = random_take(41, 1.0 / 240, 4);
    takes_test::write_file(folder.path() / "take.npy", takes_test::take_bytes(frames));
    const auto run = run_relay({"--take", folder.file("take.npy"), "--gltf", folder.file("half.glb"), "--fps", "120"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Wrote 21 frames to " + folder.file("half.glb") + "\n");
    const Glb glb = read_glb(folder.file("half.glb"));
    const auto& animation = glb.json["animations"][0];
    const std::vector<float> times = accessor_floats(glb, animation["samplers"][0]["input"]);
    ASSERT_EQ(times.size(), 21u);
    for (std::size_t k = 0; k < times.size(); ++k) EXPECT_NEAR(times[k], static_cast<double>(k) / 120, 1e-6) << k;
    // Sampler 24 is the root's translation, which relies on it coming after the 24 rotations. Key
    // k has to hold frame 2k, so key 20 is frame 40, the last one.
    const std::vector<float> trans = accessor_floats(glb, animation["samplers"][24]["output"]);
    for (std::size_t k = 0; k < times.size(); ++k) EXPECT_NEAR(trans[3 * k], frames[2 * k].trans[0], 1e-6) << k;
}

TEST(PoseRelay, ASingleFrameTakeHasAFrameTimeOfASixtieth) {
    ScratchFolder folder("single");
    // With one frame there is no interval to work out a frame time from, so the relay has to fall
    // back on a fixed one instead of dividing by zero or writing 0.
    takes_test::write_file(folder.path() / "take.npy", takes_test::take_bytes(random_take(1, 0, 5)));
    const auto run = run_relay({"--take", folder.file("take.npy"), "--bvh", folder.file("one.bvh")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto bvh = relay_test::read_bvh(folder.file("one.bvh"));
    EXPECT_EQ(bvh.frames, 1);
    EXPECT_EQ(bvh.motion.size(), 1u);
    EXPECT_NEAR(bvh.frame_time, 1.0 / 60, 1e-9);
}



// The rotation of row `row`'s joint k (file order) equals quaternion q.
double row_rotation_error(const std::vector<double>& row, std::size_t k, const std::array<float, 4>& q) {
    return relay_test::largest_difference(
        relay_test::matrix_of_zxy_degrees(row[3 + 3 * k], row[4 + 3 * k], row[5 + 3 * k]),
        relay_test::matrix_of(q[0], q[1], q[2], q[3]));
}

// Returns the largest error of a whole row in one number: metres for the root's place, matrix
// elements for the rotations. One tolerance then covers both. The row must have its 75 numbers, so
// callers check the file's size before they use this.
double row_error(const std::vector<double>& row, const TakeFrame& frame) {
    double worst = 0;
    for (int i = 0; i < 3; ++i) {
        worst = std::max(worst, std::abs(row[static_cast<std::size_t>(i)] / 100.0 - frame.trans[static_cast<std::size_t>(i)]));
    }
    for (std::size_t k = 0; k < 24; ++k) {
        const auto j = static_cast<std::size_t>(joint_index_in_file_order[k]);
        worst = std::max(worst, row_rotation_error(row, k, j == 0 ? frame.root : frame.joints[j - 1]));
    }
    return worst;
}

// A take's hole keeps its length in the file: the slots in it hold the pose
// before it, the frame after it is on the slot of its own time, and standard
// error says when, how long and why.
TEST(PoseRelay, AHoleInATakeKeepsItsTime) {
    ScratchFolder folder("hole");
    auto frames = random_take(60, 1.0 / 60, 9);
    // Arrivals are set again to start at 0, so that k/60 is the time of slot k and the times in
    // the message can be worked out directly.
    for (std::size_t k = 0; k < frames.size(); ++k) frames[k].arrival_s = static_cast<double>(k) / 60;
    // Frames 0 to 19 and 40 to 59 remain. The pose before the hole came at 19/60 = 0.317 s and the
    // next at 40/60, which makes a gap of 21/60 = 0.350 s with 20 empty slots in it. The message
    // below is built from these numbers.
    frames.erase(frames.begin() + 20, frames.begin() + 40);  // 20 frames, a third of a second
    takes_test::write_file(folder.path() / "take.npy", takes_test::take_bytes(frames));
    const auto run = run_relay({"--take", folder.file("take.npy"), "--bvh", folder.file("hole.bvh")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err,
              "pose_relay: gap of 0.350 s at 0.317 s into the recording (a hole in the take): 20 frames hold the "
              "pose before it\n");
    // 40 frames went in and 60 come out, as the held slots count as frames. If the hole were
    // closed up, the motion after it would play a third of a second early.
    EXPECT_EQ(run.out, "Wrote 60 frames to " + folder.file("hole.bvh") + "\n");
    const auto bvh = relay_test::read_bvh(folder.file("hole.bvh"));
    // One interval is 21 times as long as the others, and it must not pull the frame time away
    // from 1/60.
    EXPECT_NEAR(bvh.frame_time, 1.0 / 60, 1e-9);
    ASSERT_EQ(bvh.motion.size(), 60u);
    for (std::size_t slot = 0; slot < 60; ++slot) {
        // Slots 20 to 39 show frames[19], the last one before the hole. From slot 40 on the index
        // is 20 lower, because that many entries were erased: slot 40 is frames[20], which was
        // made as frame 40.
        const TakeFrame& shown = slot < 20 ? frames[slot] : slot < 40 ? frames[19] : frames[slot - 20];
        EXPECT_LE(row_error(bvh.motion[slot], shown), 1e-6) << "slot " << slot;
    }
}

// Frames that were due during a stall and came at once after it go back to
// the slots they were due in, in order.
TEST(PoseRelay, ABurstOfLateFramesLandsOnItsOwnSlots) {
    ScratchFolder folder("burst");
    auto frames = random_take(60, 1.0 / 60, 11);
    for (std::size_t k = 0; k < frames.size(); ++k) frames[k].arrival_s = static_cast<double>(k) / 60;
    // Frames 20 to 25 were due at 20/60 to 25/60 and all come at 25.2/60, after the last of those
    // times and before frame 26. Arrival times stay in order, but six of them are equal, so time
    // alone cannot tell the slots.
    for (std::size_t k = 20; k < 26; ++k) frames[k].arrival_s = 25.2 / 60;  // a stall, then six at once
    takes_test::write_file(folder.path() / "take.npy", takes_test::take_bytes(frames));
    const auto run = run_relay({"--take", folder.file("take.npy"), "--bvh", folder.file("burst.bvh")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // About 0.1 s passes without a frame, yet nothing is reported: the late frames fill every
    // slot, so no pose had to be held.
    EXPECT_EQ(run.err, "");
    const auto bvh = relay_test::read_bvh(folder.file("burst.bvh"));
    EXPECT_NEAR(bvh.frame_time, 1.0 / 60, 1e-9);
    ASSERT_EQ(bvh.motion.size(), 60u);
    for (std::size_t slot = 0; slot < 60; ++slot) {
        EXPECT_LE(row_error(bvh.motion[slot], frames[slot]), 1e-6) << "slot " << slot;
    }
}

// --fps lays the take on a grid of its own: every other frame of a 60 Hz take at 30.
TEST(PoseRelay, FpsResamplesToTheAskedRate) {
    ScratchFolder folder("fps");
    // 61 frames at 1/60 s span one second, which takes 31 slots at 30 per second with both ends
    // counted.
    auto frames = random_take(61, 1.0 / 60, 10);
    takes_test::write_file(folder.path() / "take.npy", takes_test::take_bytes(frames));
    const auto run = run_relay({"--take", folder.file("take.npy"), "--bvh", folder.file("30.bvh"), "--fps", "30"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Frames left out because a lower rate was asked for are not a gap, so standard error stays
    // empty.
    EXPECT_EQ(run.err, "");
    const auto bvh = relay_test::read_bvh(folder.file("30.bvh"));
    EXPECT_NEAR(bvh.frame_time, 1.0 / 30, 1e-9);
    ASSERT_EQ(bvh.motion.size(), 31u);
    for (std::size_t slot = 0; slot < 31; ++slot) {
        // Each slot holds one of the take's frames as it was, not a mixture of neighbours: slot 1
        // is frame 2 and slot 30 is frame 60.
        EXPECT_LE(row_error(bvh.motion[slot], frames[2 * slot]), 1e-6) << "slot " << slot;
    }
}

// Turning on and on, the channels run on too (no step of 360° from −180° to
// 180°, none at gimbal lock), and every triple still is its frame's rotation.
TEST(PoseRelay, ChannelsRunOnThroughTwoTurns) {
    ScratchFolder folder("turns");
    constexpr int count = 241;  // two turns of the root in 3° steps
    std::vector<TakeFrame> frames(count);
    const auto axis_angle = [](double x, double y, double z, double degrees) {
        // A quaternion holds half the angle, so degrees times pi over 360 turns to radians and
        // halves in one step. 90 degrees gives pi/4. The axis has to have length 1, or the result
        // is no rotation.
        const double half = degrees * std::numbers::pi / 360;
        return std::array<float, 4>{static_cast<float>(x * std::sin(half)), static_cast<float>(y * std::sin(half)),
                                    static_cast<float>(z * std::sin(half)), static_cast<float>(std::cos(half))};
    };
    const auto product = [](const std::array<float, 4>& a, const std::array<float, 4>& b) {
        // The quaternion product a times b, with w at index 3. As a rotation it applies b first
        // and then a, so swapping the arguments gives another pose.
        return std::array<float, 4>{a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
                                    a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
                                    a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
                                    a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
    };
    for (int k = 0; k < count; ++k) {
        TakeFrame& f = frames[static_cast<std::size_t>(k)];
        f.arrival_s = k / 60.0;
        f.trans = {0, 0.95f, 0};
        // The body leans 20 degrees about x and then turns about y, 3 degrees per frame. After 240
        // steps it has turned 720 degrees.
        f.root = product(axis_angle(0, 1, 0, 3.0 * k), axis_angle(1, 0, 0, 20));  // a leaning turn
        // The x angle is the middle one of the Z, X, Y channels, so at 90 degrees the other two
        // turn about the same axis and just their combination is fixed. Frame 60 lands on it
        // exactly, since 1.5 times 60 is 90, and the frames around it show whether the channels
        // stay steady.
        f.joints[15] = axis_angle(1, 0, 0, 1.5 * k);  // left_shoulder through x = 90° exactly, and on
        f.joints[3] = axis_angle(0, 0, 1, -3.0 * k);  // left_knee about z
        f.joints[12] = product(axis_angle(0, 1, 0, 2.0 * k), axis_angle(0, 0, 1, 30));  // neck
    }
    takes_test::write_file(folder.path() / "take.npy", takes_test::take_bytes(frames));
    const auto run = run_relay({"--take", folder.file("take.npy"), "--bvh", folder.file("turns.bvh")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto bvh = relay_test::read_bvh(folder.file("turns.bvh"));
    ASSERT_EQ(bvh.motion.size(), static_cast<std::size_t>(count));
    double widest_step = 0;
    for (std::size_t f = 0; f < bvh.motion.size(); ++f) {
        EXPECT_LE(row_error(bvh.motion[f], frames[f]), 1e-6) << "frame " << f;
        if (f == 0) continue;
        // Starts at column 3 to leave out the positions, which are lengths, not angles.
        for (std::size_t c = 3; c < bvh.motion[f].size(); ++c) {
            const double step = std::abs(bvh.motion[f][c] - bvh.motion[f - 1][c]);
            widest_step = std::max(widest_step, step);
            // The poses move by at most 3 degrees per frame, and splitting a turn into three
            // angles can make a channel move faster, so 6 is allowed. A jump from 180 to -180
            // would be a step near 360.
            EXPECT_LE(step, 6.0) << "frame " << f << " channel " << c;
        }
        // One wrong channel tends to fail on every later frame too, so the test stops at the first
        // frame with an error.
        if (HasFailure()) return;
    }
    // The root's y channel went round twice.
    EXPECT_NEAR(std::abs(bvh.motion.back()[5] - bvh.motion.front()[5]), 720.0, 10.0);
}
// Two performers' takes of one run, the second starting half a second
// later with a hole: one grid for both files (its step, its frame count,
// frame k the same instant in each), the later performer's first pose
// before its first frame, the earlier one's last pose after its last, the
// hole held in its own file only and said naming its uid; the .glb holds a
// node tree for each.
TEST(PoseRelay, TakesOfSeveralPerformersShareOneTimeline) {
    ScratchFolder folder("performers");
    const auto first = random_take(60, 1.0 / 60, 21);  // from 12.5 s on the run's clock
    auto later = random_take(60, 1.0 / 60, 22);
    for (TakeFrame& frame : later) frame.arrival_s += 0.5;  // 30 slots after the first performer's first frame
    // Frames 0 to 9 and 30 to 59 remain. On the shared grid they fill slots 30 to 39 and 60 to 89,
    // so the last pose before the hole is at 39/60 = 0.650 s and the gap is 21/60 = 0.350 s. The
    // time reported counts from the start of the recording, not from this performer's first frame.
    later.erase(later.begin() + 10, later.begin() + 30);  // a third of a second missing
    takes_test::write_file(folder.path() / "first.npy", takes_test::take_bytes(first));
    takes_test::write_file(folder.path() / "later.npy", takes_test::take_bytes(later));
    // The take without a number goes to the first performer, uid 0 by default, which is why a file
    // take_0.bvh is expected. The BVH name needs {uid} as there is one file for each performer,
    // while the .glb holds them all.
    const auto run = run_relay({"--take", folder.file("first.npy"), "--take", "3=" + folder.file("later.npy"),
                                "--bvh", folder.file("take_{uid}.bvh"), "--gltf", folder.file("take.glb")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err,
              "pose_relay: uid 3: gap of 0.350 s at 0.650 s into the recording (a hole in the take): 20 frames hold "
              "the pose before it\n");
    EXPECT_EQ(run.out, "Wrote 90 frames to " + folder.file("take_0.bvh") + "\nWrote 90 frames to " +
                           folder.file("take_3.bvh") + "\nWrote 90 frames to " + folder.file("take.glb") + "\n");
    EXPECT_EQ(folder.names(), (std::set<std::string>{"first.npy", "later.npy", "take_0.bvh", "take_3.bvh", "take.glb"}));

    const auto bvh0 = relay_test::read_bvh(folder.file("take_0.bvh"));
    const auto bvh3 = relay_test::read_bvh(folder.file("take_3.bvh"));
    for (const auto* bvh : {&bvh0, &bvh3}) {
        EXPECT_NEAR(bvh->frame_time, 1.0 / 60, 1e-9);
        ASSERT_EQ(bvh->motion.size(), 90u);
    }
    for (std::size_t slot = 0; slot < 90; ++slot) {
        // The first performer's 60 frames end at slot 59, and the last pose is held from there to
        // slot 89.
        const TakeFrame& shown0 = first[std::min<std::size_t>(slot, 59)];
        // Four stretches: before slot 30 the first pose waits, slots 30 to 39 are frames 0 to 9,
        // slots 40 to 59 hold frame 9, and from slot 60 on the index is slot - 50. Slot 60 is
        // later[10] and slot 89 is later[39], the last of the 40 left.
        const TakeFrame& shown3 = slot < 30 ? later[0] : slot < 40 ? later[slot - 30] : slot < 60 ? later[9] : later[slot - 50];
        EXPECT_LE(row_error(bvh0.motion[slot], shown0), 1e-6) << "uid 0, slot " << slot;
        EXPECT_LE(row_error(bvh3.motion[slot], shown3), 1e-6) << "uid 3, slot " << slot;
    }

    const Glb glb = read_glb(folder.file("take.glb"));
    const auto& json = glb.json;
    ASSERT_EQ(json["nodes"].size(), 48u);
    // Each performer's root is a top-level node of the scene, and the second tree starts at 24.
    // All its node numbers are the joint index plus 24, so the pelvis's children 1, 2 and 3 become
    // 25, 26 and 27 below.
    EXPECT_EQ(json["scenes"][0]["nodes"], nlohmann::json::array({0, 24}));
    EXPECT_EQ(json["nodes"][0]["name"], "uid0_pelvis");
    EXPECT_EQ(json["nodes"][24 + 16]["name"], "uid3_left_shoulder");
    EXPECT_EQ(json["nodes"][24]["children"], nlohmann::json::array({25, 26, 27}));
    ASSERT_EQ(json["animations"].size(), 1u);
    const auto& channels = json["animations"][0]["channels"];
    // 25 channels for each of the two performers, one set after the other, so channels 0 and 25
    // are the first of each.
    ASSERT_EQ(channels.size(), 50u);
    // Each performer's keys on the one grid, from the take's start to its end.
    for (const std::size_t c : {std::size_t{0}, std::size_t{25}}) {
        const auto& sampler = json["animations"][0]["samplers"][channels[c]["sampler"].get<std::size_t>()];
        const std::vector<float> times = accessor_floats(glb, sampler["input"]);
        EXPECT_EQ(channels[c]["target"]["node"], c == 0 ? 0 : 24);
        EXPECT_EQ(times.front(), 0.0f);
        // 90 slots end at 89/60 s for both. A performer who starts late or stops early still has
        // keys from 0 to that time, so the two stay together when played.
        EXPECT_NEAR(times.back(), 89.0 / 60, 1e-6);
    }
}
}  // namespace
