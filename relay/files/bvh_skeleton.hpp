// The skeleton a BVH file is written on, for the style asked (bvh_style.hpp):
// its joints' names, rest points and the alignment of its rest to the avatar's.
#pragma once

#include "files/bvh_style.hpp"
#include "rig/rig.hpp"

#include <array>
#include <string>
#include <string_view>

namespace relay {

// Mixamo-style names, joint by joint. Our hand joint, where the fingers
// start beyond the wrist, is the middle finger's first bone.
inline constexpr std::array<std::string_view, joint_count> mixamo_joint_names = {
    "Hips",          "LeftUpLeg",     "RightUpLeg",     "Spine",       "LeftLeg",       "RightLeg",
    "Spine1",        "LeftFoot",      "RightFoot",      "Spine2",      "LeftToeBase",   "RightToeBase",
    "Neck",          "LeftShoulder",  "RightShoulder",  "Head",        "LeftArm",       "RightArm",
    "LeftForeArm",   "RightForeArm",  "LeftHand",       "RightHand",   "LeftHandMiddle1", "RightHandMiddle1"};

// The joint's name in the file: ours, the Mixamo-style one, or VRM's humanoid
// bone (the VMC table's, in VRM's lowerCamelCase; the hand joint is
// leftMiddleProximal / rightMiddleProximal, VRM's middle finger's first bone).
std::string bvh_joint_name(BvhNames names, std::size_t joint);

// The skeleton a BVH file is written on: each joint's rest point (the
// OFFSETs are their differences) and the rotation B[j] that takes the file's
// rest orientation of joint j onto the avatar's, so that a frame's local
// rotation q[j] is written as B[p]⁻¹·q[j]·B[j] (the root's as q·B[0]) and
// every joint lands where it would on the avatar's rest.
struct BvhSkeleton {
    std::array<std::string, joint_count> names;
    std::array<Vec3, joint_count> rest;
    std::array<Quat, joint_count> alignment;
};

// ours: the avatar's rest, every B identity. tpose: the rig's T-posed
// humanoid and its alignment (the one VMC sends on), except that a leaf turns
// with its parent's alignment, so that its End Site continues its bone.
BvhSkeleton make_bvh_skeleton(const Rig& rig, BvhStyle style);

// The rotation a BVH line holds for joint j, from the frame's rotations.
inline Quat bvh_rotation(const BvhSkeleton& skeleton, const std::array<Quat, joint_count>& rotation,
                         std::size_t j) noexcept {
    const int parent = joint_parents[j];
    const Quat from_parent = parent < 0 ? Quat{} : skeleton.alignment[static_cast<std::size_t>(parent)];
    return aligned_rotation(from_parent, rotation[j], skeleton.alignment[j]);
}

}  // namespace relay
