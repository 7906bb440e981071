// The 24 skeleton joints, in the order the avatar data file lists them.
#pragma once

#include <zumavo_ws_sdk.h>

#include <cstddef>

namespace foot_vertices {

enum class SkeletonJoint : std::size_t {
    pelvis = 0,
    left_hip = 1,
    right_hip = 2,
    spine1 = 3,
    left_knee = 4,
    right_knee = 5,
    spine2 = 6,
    left_ankle = 7,
    right_ankle = 8,
    spine3 = 9,
    left_foot = 10,
    right_foot = 11,
    neck = 12,
    left_collar = 13,
    right_collar = 14,
    head = 15,
    left_shoulder = 16,
    right_shoulder = 17,
    left_elbow = 18,
    right_elbow = 19,
    left_wrist = 20,
    right_wrist = 21,
    left_hand = 22,
    right_hand = 23,
};
static_assert(static_cast<std::size_t>(SkeletonJoint::right_hand) + 1 == ZUMAVO_WS_SDK_SKELETON_JOINT_COUNT);

constexpr std::size_t index_of(SkeletonJoint joint) { return static_cast<std::size_t>(joint); }

}  // namespace foot_vertices
