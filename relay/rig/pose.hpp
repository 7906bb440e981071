// A pose frame's translation and rotations in double precision: the root's
// rotation at joint 0, each other joint's local rotation at its index.
#pragma once

#include "rig/skeleton_joints.hpp"

#include <maths/vec3_quat.hpp>
#include <zumavo_ws_sdk.h>

#include <array>

namespace relay {

using maths::Quat;
using maths::Vec3;

struct FramePose {
    Vec3 trans;
    std::array<Quat, joint_count> rotation;
};

// Quaternions are normalized; one of zero length reads as identity.
void read_frame_pose(const QuatMsg& msg, FramePose& pose) noexcept;

}  // namespace relay
