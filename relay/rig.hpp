// What the relay computes once from the avatar's rest skeleton: the rest
// points r, the T-posed humanoid t that VMC receivers expect (arms straight
// out sideways, every local rotation identity) and the rest alignment A that
// carries a bone of t onto the same bone of r (docs/relay.md).
#pragma once

#include "rotation_math.hpp"
#include "skeleton_joints.hpp"

#include <zumavo_ws_sdk.h>

#include <array>
#include <vector>

namespace relay {

struct Rig {
    std::array<Vec3, joint_count> rest;
    std::array<Vec3, joint_count> tpose;
    std::array<Quat, joint_count> alignment;
};

// points: the avatar file's 24 skeleton points. Throws std::runtime_error for
// another count, a point that is not finite, or an arm bone of zero length.
Rig make_rig(const std::vector<Vec3f>& points);

}  // namespace relay
