// The 22 humanoid bones sent over VMC, named as Unity's HumanBodyBones, and
// the joint of ours each one is.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace relay {

// Pairs the name that VmcEncoder sends with the joint whose pose make_vmc_pose computes for it.
struct VmcBone {
    std::string_view name;
    // Indexes the rig's and the frame's joint arrays. make_vmc_pose gives 0 the frame's
    // translation, and looks up a parent joint for any other value.
    int joint;
};

// Also sizes VmcPose::bones and bounds the loops over it. Raising it without adding a row
// compiles, but leaves an entry with an empty name and joint 0.
inline constexpr std::size_t vmc_bone_count = 22;

inline constexpr std::array<VmcBone, vmc_bone_count> vmc_bones = {{
    {"Hips", 0},           {"Spine", 3},          {"Chest", 6},           {"UpperChest", 9},
    {"Neck", 12},          {"Head", 15},          {"LeftShoulder", 13},   {"LeftUpperArm", 16},
    {"LeftLowerArm", 18},  {"LeftHand", 20},      {"RightShoulder", 14},  {"RightUpperArm", 17},
    {"RightLowerArm", 19}, {"RightHand", 21},     {"LeftUpperLeg", 1},    {"LeftLowerLeg", 4},
    {"LeftFoot", 7},       {"LeftToes", 10},      {"RightUpperLeg", 2},   {"RightLowerLeg", 5},
    {"RightFoot", 8},      {"RightToes", 11},
}};

}  // namespace relay
