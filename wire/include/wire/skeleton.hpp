// The avatar's 24 joints (docs/skeleton.md): their names, parents and order,
// the order of an avatar's skeleton points. Joint 0, the pelvis, is the root
// and turns by a frame's root quaternion; joint j > 0 by its joint quaternion
// j - 1. Python's zumavo/skeleton.py says the same; tests/python checks it.
#pragma once

#include <zumavo_ws_sdk.h>

#include <array>
#include <cstddef>
#include <string_view>

namespace wire {

inline constexpr std::size_t skeleton_joint_count = ZUMAVO_WS_SDK_SKELETON_JOINT_COUNT;

enum class Joint : std::size_t {
    pelvis, left_hip, right_hip, spine1, left_knee, right_knee,
    spine2, left_ankle, right_ankle, spine3, left_foot, right_foot,
    neck, left_collar, right_collar, head, left_shoulder, right_shoulder,
    left_elbow, right_elbow, left_wrist, right_wrist, left_hand, right_hand,
};

inline constexpr std::array<std::string_view, skeleton_joint_count> joint_names = {
    "pelvis",     "left_hip",    "right_hip",    "spine1",      "left_knee",     "right_knee",
    "spine2",     "left_ankle",  "right_ankle",  "spine3",      "left_foot",     "right_foot",
    "neck",       "left_collar", "right_collar", "head",        "left_shoulder", "right_shoulder",
    "left_elbow", "right_elbow", "left_wrist",   "right_wrist", "left_hand",     "right_hand"};

// -1 for the root.
inline constexpr std::array<int, skeleton_joint_count> joint_parents = {
    -1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 12, 13, 14, 16, 17, 18, 19, 20, 21};

constexpr std::size_t index_of(Joint joint) { return static_cast<std::size_t>(joint); }

// The joint's row in a frame's joint quaternions (not for the pelvis).
constexpr std::size_t quaternion_index(Joint joint) { return index_of(joint) - 1; }

static_assert(index_of(Joint::right_hand) + 1 == skeleton_joint_count);
static_assert(skeleton_joint_count == ZUMAVO_WS_SDK_JOINT_QUATERNION_COUNT + 1,
              "every joint but the root has its quaternion in a frame");

// Forward kinematics walks the joints in order: every parent comes first.
constexpr bool parents_come_first() {
    if (joint_parents[0] != -1) return false;
    for (std::size_t j = 1; j < skeleton_joint_count; ++j) {
        if (joint_parents[j] < 0 || static_cast<std::size_t>(joint_parents[j]) >= j) return false;
    }
    return true;
}
static_assert(parents_come_first());

}  // namespace wire
