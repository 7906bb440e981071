// What a VMC receiver makes of the relay's bones: posing the T-posed humanoid
// with them must point every bone where forward kinematics over the avatar's
// rest skeleton points it, with the hips at the frame's translation.
#include "rotation_oracle.hpp"

#include <rig/rig.hpp>
#include <vmc/vmc_pose.hpp>

#include <avatar/avatar_data_reader.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

using relay_test::Matrix;
using relay_test::matrix_of;
using relay_test::multiply;
using V = std::array<double, 3>;

// Builds a rig from the sample skeleton, checks its T-pose, then sends random poses through
// make_vmc_pose and decodes the bones as a receiver would. Two sets of world rotations are
// accumulated down this parent table, one from the pose and one from the decoded bones. They are
// compared by where they point each bone, because they start from different rest shapes. Each
// parent has a lower index than its child, so one ascending pass finds it ready; joint 0's −1 must
// not be used as an index.
constexpr std::array<int, 24> parents = {-1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 12, 13, 14, 16, 17, 18, 19, 20, 21};
// The sent bones' joints, by name (the contract's table).
const std::map<std::string, int> bone_joint = {
    {"Hips", 0}, {"Spine", 3}, {"Chest", 6}, {"UpperChest", 9}, {"Neck", 12}, {"Head", 15},
    {"LeftShoulder", 13}, {"LeftUpperArm", 16}, {"LeftLowerArm", 18}, {"LeftHand", 20},
    {"RightShoulder", 14}, {"RightUpperArm", 17}, {"RightLowerArm", 19}, {"RightHand", 21},
    {"LeftUpperLeg", 1}, {"LeftLowerLeg", 4}, {"LeftFoot", 7}, {"LeftToes", 10},
    {"RightUpperLeg", 2}, {"RightLowerLeg", 5}, {"RightFoot", 8}, {"RightToes", 11}};

// Treats v as a column, m·v, so a world rotation has to be built as parent times local, the order
// used for both chains below.
V transform(const Matrix& m, V v) {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}
V minus(V a, V b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double norm(V v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The loader fills five vectors and only the last, the rest joints, matters here; the other four
// exist to satisfy its signature.
std::vector<Vec3f> sample_skeleton() {
    std::vector<Vec3f> a, b, c, d, skeleton;
    avatar::load_avatar_data(TEST_SOURCE_DIR "/sample_data/avatar_parsed_data.json", a, b, c, d, skeleton);
    return skeleton;
}

// Rounding can push the cosine of parallel vectors just past 1, where acos gives NaN, hence the
// clamp. A cosine one step below 1 already reads as about 8.5e-7 degrees, so the 1e-6 limits used
// below allow little more than rounding. Neither vector may have zero length.
double angle_deg(V a, V b) {
    const double c = (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (norm(a) * norm(b));
    return std::acos(std::clamp(c, -1.0, 1.0)) * 180 / std::numbers::pi;
}

// Points from joint j to joint c, in that order: swapping them reverses the direction.
V bone_of(const std::array<relay::Vec3, 24>& points, std::size_t j, std::size_t c) {
    const relay::Vec3 d = points[c] - points[j];
    return {d.x, d.y, d.z};
}

// VRM's T-pose: every bone of a joint with one child along its axis, the
// joints with several children upright with their left child on +x.
TEST(Rig, TPoseStandsAsVrmsWithTheRestBoneLengths) {
    const relay::Rig rig = relay::make_rig(sample_skeleton());
    const V down{0, -1, 0}, up{0, 1, 0}, forward{0, 0, 1}, left{1, 0, 0}, right{-1, 0, 0};
    // Keyed by the parent joint, not the child: {4, down} says that the bone from joint 4 to joint
    // 7 hangs down. Joints 0 and 9 have three children each and so no single direction; they are
    // checked after the loop.
    const std::map<int, V> directions = {
        {1, down}, {2, down}, {4, down}, {5, down}, {7, forward}, {8, forward}, {3, up}, {6, up}, {12, up},
        {13, left}, {16, left}, {18, left}, {20, left}, {14, right}, {17, right}, {19, right}, {21, right}};
    for (std::size_t c = 1; c < 24; ++c) {
        const auto j = static_cast<std::size_t>(parents[c]);
        // Aligning a bone may turn it but not stretch it, so its length has to match the rest
        // skeleton's, whatever its direction.
        EXPECT_NEAR(norm(bone_of(rig.tpose, j, c)), norm(bone_of(rig.rest, j, c)), 1e-12) << c;
        if (directions.contains(static_cast<int>(j))) {
            EXPECT_LT(angle_deg(bone_of(rig.tpose, j, c), directions.at(static_cast<int>(j))), 1e-6) << j;
        }
    }
    EXPECT_LT(angle_deg(bone_of(rig.tpose, 0, 3), up), 1e-6);  // pelvis to spine1
    EXPECT_LT(angle_deg(bone_of(rig.tpose, 9, 12), up), 1e-6);  // spine3 to neck
    // Each pair is left joint, then right, and the vector runs from right to left. It must be
    // level and lie along +x, which fixes how the pelvis and upper chest are turned about the
    // vertical; the upward checks alone would miss that.
    for (const auto& [l, r] : {std::pair{1, 2}, std::pair{13, 14}}) {
        const V across = bone_of(rig.tpose, static_cast<std::size_t>(r), static_cast<std::size_t>(l));
        EXPECT_NEAR(across[1], 0, 1e-12);
        EXPECT_NEAR(across[2], 0, 1e-12);
        EXPECT_GT(across[0], 0);
    }
}

TEST(Rig, AReceiverPosingTheTPoseGetsTheForwardKinematicsOfTheFrame) {
    const auto skeleton = sample_skeleton();
    const relay::Rig rig = relay::make_rig(skeleton);
    std::array<V, 24> r{}, t{};
    for (std::size_t j = 0; j < 24; ++j) {
        r[j] = {skeleton[j].x, skeleton[j].y, skeleton[j].z};
        t[j] = {rig.tpose[j].x, rig.tpose[j].y, rig.tpose[j].z};
    }

    // The fixed seed makes a failing frame come up again on the next run.
    std::mt19937 random(11);
    std::normal_distribution<double> normal;
    for (int frame = 0; frame < 200; ++frame) {
        relay::FramePose pose;
        pose.trans = {normal(random), 1 + normal(random), normal(random)};
        // Four normal draws scaled to unit length give rotations spread evenly over all
        // orientations, far beyond what a body can do.
        for (auto& q : pose.rotation) q = normalized(relay::Quat{normal(random), normal(random), normal(random), normal(random)});
        // Forward kinematics in our axes.
        std::array<Matrix, 24> g{};
        for (std::size_t j = 0; j < 24; ++j) {
            const auto& q = pose.rotation[j];
            const Matrix local = matrix_of(q.x, q.y, q.z, q.w);
            g[j] = j == 0 ? local : multiply(g[static_cast<std::size_t>(parents[j])], local);
        }

        relay::VmcPose vmc;
        relay::make_vmc_pose(rig, pose, vmc);
        // The receiver's side, back in our axes: point (−x, y, z), rotation (x, −y, −z, w).
        EXPECT_EQ(vmc.root.position, (std::array<float, 3>{0, 0, 0}));
        EXPECT_EQ(vmc.root.rotation, (std::array<float, 4>{0, 0, 0, 1}));
        // Filled in the order of vmc_bones, so a parent's bone has to come before its child's
        // there; otherwise the child would be multiplied by a matrix that is still all zeros.
        std::array<Matrix, 24> w{};
        std::array<bool, 24> sent{};
        for (std::size_t b = 0; b < relay::vmc_bone_count; ++b) {
            const int j = bone_joint.at(std::string(relay::vmc_bones[b].name));
            // The relay's joint number must agree with this test's own table before it is used as
            // an index below.
            ASSERT_EQ(j, relay::vmc_bones[b].joint);
            const auto ju = static_cast<std::size_t>(j);
            const auto& pos = vmc.bones[b].position;
            const auto& rot = vmc.bones[b].rotation;
            const V local_p{-pos[0], pos[1], pos[2]};
            const Matrix local_q = matrix_of(rot[0], -double(rot[1]), -double(rot[2]), rot[3]);
            // The hips have no parent to index and carry the frame's translation. With the x
            // mirror undone, a translation of (2, 1, 3) is expected on the wire as (−2, 1, 3).
            if (j == 0) {
                EXPECT_NEAR(local_p[0], pose.trans.x, 1e-6);
                EXPECT_NEAR(local_p[1], pose.trans.y, 1e-6);
                EXPECT_NEAR(local_p[2], pose.trans.z, 1e-6);
                w[0] = local_q;  // the root's rotation is identity
            } else {
                // Other bones carry a fixed offset from their parent in the T-pose, the same in
                // every frame; only their rotations change.
                const V expected = minus(t[ju], t[static_cast<std::size_t>(parents[ju])]);
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(local_p[k], expected[k], 1e-6) << j;
                w[ju] = multiply(w[static_cast<std::size_t>(parents[ju])], local_q);
            }
            sent[ju] = true;
        }
        // Every bone from a sent joint to its child points as forward kinematics says.
        for (std::size_t c = 1; c < 24; ++c) {
            // c also reaches joints 22 and 23, which have no bone in the table; the direction
            // towards them is what tests the hands' rotations. A joint without a bone has no
            // matrix in w, so its children are skipped.
            const auto j = static_cast<std::size_t>(parents[c]);
            if (!sent[j]) continue;
            // The T-pose offset turned by the received rotation must equal the rest offset turned
            // by the pose's. The tolerance leaves room for float rounding gathered along the
            // chain.
            const V received = transform(w[j], minus(t[c], t[j]));
            const V expected = transform(g[j], minus(r[c], r[j]));
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(received[k], expected[k], 2e-6) << "bone " << j << " -> " << c;
            }
        }
        // Stops at the first bad frame, so one mistake does not print up to 200 frames of
        // mismatches.
        if (HasFailure()) return;
    }
}

// Each case spoils a fresh copy of the skeleton in one way: 23 joints instead of 24, a zero-length
// bone from joint 1 to joint 4 that has no direction, and hips whose difference (0, 0.4, 0) is
// purely vertical.
TEST(Rig, RefusesASkeletonItCannotAlign) {
    auto shorter = sample_skeleton();
    shorter.pop_back();
    EXPECT_THROW(relay::make_rig(shorter), std::runtime_error);
    auto knee_on_hip = sample_skeleton();
    knee_on_hip[4] = knee_on_hip[1];
    EXPECT_THROW(relay::make_rig(knee_on_hip), std::runtime_error);
    auto hips_above_each_other = sample_skeleton();  // no across for the pelvis's frame
    hips_above_each_other[1] = {0, 1.2f, 0};
    hips_above_each_other[2] = {0, 0.8f, 0};
    hips_above_each_other[3] = {0, 1.1f, 0};
    EXPECT_THROW(relay::make_rig(hips_above_each_other), std::runtime_error);
}

}  // namespace
