// The avatar's 24 joints (docs/skeleton.md): names, parents, and the order in
// which a BVH file lists them.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace relay {

inline constexpr std::size_t joint_count = 24;

inline constexpr std::array<std::string_view, joint_count> joint_names = {
    "pelvis",       "left_hip",      "right_hip",      "spine1",      "left_knee",   "right_knee",
    "spine2",       "left_ankle",    "right_ankle",    "spine3",      "left_foot",   "right_foot",
    "neck",         "left_collar",   "right_collar",   "head",        "left_shoulder", "right_shoulder",
    "left_elbow",   "right_elbow",   "left_wrist",     "right_wrist", "left_hand",   "right_hand"};

inline constexpr std::array<int, joint_count> joint_parents = {
    -1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 12, 13, 14, 16, 17, 18, 19, 20, 21};

// Depth first, children in index order: the order of a BVH file's joints
// and of the rotation channels in each of its motion lines.
inline constexpr std::array<int, joint_count> hierarchy_order = {
    0, 1, 4, 7, 10, 2, 5, 8, 11, 3, 6, 9, 12, 15, 13, 16, 18, 20, 22, 14, 17, 19, 21, 23};

// The joint's only child, or -1 for a leaf or a joint with several children.
constexpr int single_child(int joint) {
    int child = -1, children = 0;
    for (std::size_t j = 0; j < joint_count; ++j) {
        if (joint_parents[j] == joint) {
            child = static_cast<int>(j);
            ++children;
        }
    }
    return children == 1 ? child : -1;
}

}  // namespace relay
