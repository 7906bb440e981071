// What the relay computes once from the avatar's rest skeleton: the rest
// points r, the alignment A that turns VRM's T-pose into the rest pose joint
// by joint (docs/relay.md), and the T-posed humanoid t it gives, whose every
// bone is t[c] − t[j] = A[j]⁻¹·(r[c] − r[j]): legs straight down, spine and
// neck up, collars and arms out sideways, feet forward, every local rotation
// identity. That is the humanoid VMC receivers pose.
#pragma once

#include "rig/skeleton_joints.hpp"

#include <maths/vec3_quat.hpp>
#include <zumavo_ws_sdk.h>

#include <array>
#include <vector>

namespace relay {

using maths::Quat;
using maths::Vec3;

struct Rig {
    std::array<Vec3, joint_count> rest;
    std::array<Vec3, joint_count> tpose;
    std::array<Quat, joint_count> alignment;
};

// points: the avatar file's 24 skeleton points. Throws std::runtime_error for
// another count, a point that is not finite, a bone of zero length, or a
// pelvis or upper chest whose up runs along its across.
Rig make_rig(const std::vector<Vec3f>& points);

// A joint's local rotation q on the T-posed humanoid: A[p]⁻¹·q·A[j], with
// parent_alignment identity for the root.
inline Quat aligned_rotation(Quat parent_alignment, Quat q, Quat alignment) noexcept {
    return conjugate(parent_alignment) * q * alignment;
}

}  // namespace relay
