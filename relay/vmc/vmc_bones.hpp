// The 22 humanoid bones sent over VMC, named as Unity's HumanBodyBones, and
// the joint of ours each one is.
#pragma once

#include "wire/skeleton.hpp"

#include <array>
#include <cstddef>
#include <string_view>

namespace relay {

// name is only a view, so its text must outlive the row; the string literals in the table do.
struct VmcBone {
    std::string_view name;
    int joint;
};

// Keep this equal to the number of rows: with too few, the array would still compile and end in
// entries with an empty name and joint 0.
inline constexpr std::size_t vmc_bone_count = 22;

constexpr int joint_index(wire::Joint j) { return static_cast<int>(wire::index_of(j)); }

// Similar names do not match across the two sides: LeftShoulder is our left_collar, LeftUpperArm
// our left_shoulder and LeftHand our left_wrist. Pairing them by name would move each arm rotation
// one joint along the chain. The joints left_hand and right_hand have no row, so 22 of the 24
// appear.
inline constexpr std::array<VmcBone, vmc_bone_count> vmc_bones = {{
    {"Hips", joint_index(wire::Joint::pelvis)},
    {"Spine", joint_index(wire::Joint::spine1)},
    {"Chest", joint_index(wire::Joint::spine2)},
    {"UpperChest", joint_index(wire::Joint::spine3)},
    {"Neck", joint_index(wire::Joint::neck)},
    {"Head", joint_index(wire::Joint::head)},
    {"LeftShoulder", joint_index(wire::Joint::left_collar)},
    {"LeftUpperArm", joint_index(wire::Joint::left_shoulder)},
    {"LeftLowerArm", joint_index(wire::Joint::left_elbow)},
    {"LeftHand", joint_index(wire::Joint::left_wrist)},
    {"RightShoulder", joint_index(wire::Joint::right_collar)},
    {"RightUpperArm", joint_index(wire::Joint::right_shoulder)},
    {"RightLowerArm", joint_index(wire::Joint::right_elbow)},
    {"RightHand", joint_index(wire::Joint::right_wrist)},
    {"LeftUpperLeg", joint_index(wire::Joint::left_hip)},
    {"LeftLowerLeg", joint_index(wire::Joint::left_knee)},
    {"LeftFoot", joint_index(wire::Joint::left_ankle)},
    {"LeftToes", joint_index(wire::Joint::left_foot)},
    {"RightUpperLeg", joint_index(wire::Joint::right_hip)},
    {"RightLowerLeg", joint_index(wire::Joint::right_knee)},
    {"RightFoot", joint_index(wire::Joint::right_ankle)},
    {"RightToes", joint_index(wire::Joint::right_foot)},
}};

}  // namespace relay
