// The avatar's joints, names and parents as wire's table has them, and the
// order in which a BVH file lists them.
#pragma once

#include "wire/skeleton.hpp"

#include <array>
#include <cstddef>
#include <string_view>

namespace relay {

inline constexpr std::size_t joint_count = wire::skeleton_joint_count;
using wire::joint_names;
using wire::joint_parents;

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
