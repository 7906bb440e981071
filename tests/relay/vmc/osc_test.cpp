// The VMC datagrams byte by byte: one bundle pinned to its literal bytes, and
// every frame's datagrams read back strictly.
#include "osc_reader.hpp"

#include <vmc/osc_bundle_writer.hpp>
#include <rig/rig.hpp>
#include <vmc/vmc_encoder.hpp>

#include <avatar/avatar_data_reader.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using relay_test::OscMessage;
using relay_test::read_bundle;

// Checks the encoding at two levels. OscBundleWriter is compared with literal bytes and tried on a
// buffer that is too small; then whole frames go from a random pose through make_vmc_pose and
// VmcEncoder, and read_bundle turns the datagrams back into messages to be counted and compared.
// The literal comparison matters because a mistake shared by writer and reader would pass a round
// trip. This helper lets those bytes be listed as characters and numbers together, each value
// having to lie within 0 to 255.
std::vector<std::byte> bytes_of(std::initializer_list<int> values) {
    std::vector<std::byte> out;
    for (int v : values) out.push_back(static_cast<std::byte>(v));
    return out;
}

// The sizes can be checked by hand, and each leaves out its own four bytes. The int message is 12
// for the address, 4 for the tags and 4 for the value, 20 in all. The transform is 20 + 12 + 8 +
// 28 = 68: "Hips" takes 8 because a string that already fills four bytes still needs its NUL and
// so a further four.
TEST(OscBundle, ThreeMessagesAreTheseBytes) {
    std::array<std::byte, 256> buffer{};
    relay::OscBundleWriter writer(buffer);
    ASSERT_TRUE(writer.add_int("/VMC/Ext/OK", 1));
    ASSERT_TRUE(writer.add_float("/VMC/Ext/T", 1.5f));
    ASSERT_TRUE(writer.add_transform("/VMC/Ext/Bone/Pos", "Hips", {1, 2, 3}, {0, 0, 0, 1}));
    // Written out by hand from OSC 1.0: big-endian numbers, strings NUL-ended
    // and padded to four bytes, each element led by its size.
    const auto expected = bytes_of({
        '#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1,
        0, 0, 0, 20, '/', 'V', 'M', 'C', '/', 'E', 'x', 't', '/', 'O', 'K', 0, ',', 'i', 0, 0, 0, 0, 0, 1,
        0, 0, 0, 20, '/', 'V', 'M', 'C', '/', 'E', 'x', 't', '/', 'T', 0, 0, ',', 'f', 0, 0,
        0x3f, 0xc0, 0, 0,
        0, 0, 0, 68, '/', 'V', 'M', 'C', '/', 'E', 'x', 't', '/', 'B', 'o', 'n', 'e', '/', 'P', 'o', 's', 0, 0, 0,
        ',', 's', 'f', 'f', 'f', 'f', 'f', 'f', 'f', 0, 0, 0, 'H', 'i', 'p', 's', 0, 0, 0, 0,
        0x3f, 0x80, 0, 0, 0x40, 0, 0, 0, 0x40, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0x3f, 0x80, 0, 0});
    const auto written = writer.bytes();
    EXPECT_EQ(std::vector<std::byte>(written.begin(), written.end()), expected);
}

// The 20 bytes left over are exactly a float message without its size field, so a writer that
// forgot to count that field would wrongly accept it. The transform needs 72.
TEST(OscBundle, AMessageThatDoesNotFitIsNotWrittenAtAll) {
    std::array<std::byte, 16 + 24 + 20> buffer{};  // the header, one int message, and 20 bytes
    relay::OscBundleWriter writer(buffer);
    ASSERT_TRUE(writer.add_int("/VMC/Ext/OK", 1));
    EXPECT_FALSE(writer.add_transform("/VMC/Ext/Bone/Pos", "Hips", {1, 2, 3}, {0, 0, 0, 1}));
    EXPECT_FALSE(writer.add_float("/VMC/Ext/T", 2.0f));  // 24 bytes: 4 too many
    // Both refusals must leave the size at 40, and the bundle must still parse as one message, so
    // a caller can send what it has and start another.
    EXPECT_EQ(writer.size(), 16u + 24u);
    EXPECT_EQ(read_bundle(writer.bytes()).size(), 1u);
}

// Takes the same route from sample file to rig as the relay's input would need: only the skeleton,
// the loader's last output, is used.
relay::Rig sample_rig() {
    std::vector<Vec3f> a, b, c, d, skeleton;
    avatar::load_avatar_data(TEST_SOURCE_DIR "/sample_data/avatar_parsed_data.json", a, b, c, d, skeleton);
    return relay::make_rig(skeleton);
}

// Unity's HumanBodyBones names of the bones VMC receivers expect.
const std::set<std::string> humanoid_bones = {
    "Hips", "Spine", "Chest", "UpperChest", "Neck", "Head",
    "LeftShoulder", "LeftUpperArm", "LeftLowerArm", "LeftHand",
    "RightShoulder", "RightUpperArm", "RightLowerArm", "RightHand",
    "LeftUpperLeg", "LeftLowerLeg", "LeftFoot", "LeftToes",
    "RightUpperLeg", "RightLowerLeg", "RightFoot", "RightToes"};

TEST(VmcFrame, FitsDatagramsOfAtMost1472BytesWithEveryMessageOnce) {
    const relay::Rig rig = sample_rig();
    std::mt19937 random(7);
    std::normal_distribution<double> normal;
    // One encoder serves all 50 frames, so anything left over from the frame before would show up
    // as a duplicate or a stale value.
    relay::VmcEncoder encoder;
    for (int frame = 0; frame < 50; ++frame) {
        relay::FramePose pose;
        pose.trans = {normal(random), 1 + normal(random), normal(random)};
        for (auto& q : pose.rotation) q = normalized(relay::Quat{normal(random), normal(random), normal(random), normal(random)});
        relay::VmcPose vmc;
        relay::make_vmc_pose(rig, pose, vmc);
        // Multiples of a quarter are exact in a float, 12.25 for the last frame, so the time read
        // back can be compared for strict equality.
        const float seconds = 0.25f * static_cast<float>(frame);
        const std::size_t datagrams = encoder.encode(vmc, seconds);

        // Counted across all the frame's datagrams, since the test does not care which of them
        // carries a message.
        std::map<std::string, int> bones;
        int ok = 0, time = 0, root = 0;
        for (std::size_t i = 0; i < datagrams; ++i) {
            const auto datagram = encoder.datagram(i);
            EXPECT_LE(datagram.size(), 1472u);
            for (const OscMessage& m : read_bundle(datagram)) {
                if (m.address == "/VMC/Ext/OK") {
                    ++ok;
                    EXPECT_EQ(m.tags, ",i");
                    EXPECT_EQ(m.ints, std::vector<std::int32_t>{1});
                } else if (m.address == "/VMC/Ext/T") {
                    ++time;
                    EXPECT_EQ(m.tags, ",f");
                    EXPECT_EQ(m.floats, std::vector<float>{seconds});
                } else if (m.address == "/VMC/Ext/Root/Pos") {
                    ++root;
                    EXPECT_EQ(m.tags, ",sfffffff");
                    EXPECT_EQ(m.strings, std::vector<std::string>{"root"});
                    EXPECT_EQ(m.floats, (std::vector<float>{0, 0, 0, 0, 0, 0, 1}));
                } else if (m.address == "/VMC/Ext/Bone/Pos") {
                    // An assertion rather than an expectation: the lines below index the string
                    // and the floats, which are there only if the tags are right.
                    ASSERT_EQ(m.tags, ",sfffffff");
                    ++bones[m.strings.at(0)];
                    if (m.strings[0] == "Hips") {
                        // Unity's axes: x mirrored.
                        EXPECT_FLOAT_EQ(m.floats[0], static_cast<float>(-pose.trans.x));
                        EXPECT_FLOAT_EQ(m.floats[1], static_cast<float>(pose.trans.y));
                        EXPECT_FLOAT_EQ(m.floats[2], static_cast<float>(pose.trans.z));
                    }
                } else {
                    // An address outside these four fails the test, so a new kind of message needs
                    // its own branch here.
                    ADD_FAILURE() << "unexpected address " << m.address;
                }
            }
        }
        EXPECT_EQ(ok, 1);
        EXPECT_EQ(time, 1);
        EXPECT_EQ(root, 1);
        std::set<std::string> names;
        // The set of names alone would hide a bone sent twice, so each count is checked first;
        // comparing the sets then catches a missing or an unknown bone.
        for (const auto& [name, count] : bones) {
            EXPECT_EQ(count, 1) << name;
            names.insert(name);
        }
        EXPECT_EQ(names, humanoid_bones);
    }
}

}  // namespace
