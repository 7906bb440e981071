// One frame as VMC sends it: the root and each humanoid bone's local position
// and rotation on the T-posed humanoid, in Unity's axes (left-handed, y up,
// +z forward), as 32-bit floats.
#pragma once

#include "rig/pose.hpp"
#include "rig/rig.hpp"
#include "vmc/vmc_bones.hpp"

#include <array>

namespace relay {

struct VmcTransform {
    std::array<float, 3> position;
    std::array<float, 4> rotation;  // x, y, z, w
};

struct VmcPose {
    VmcTransform root;
    std::array<VmcTransform, vmc_bone_count> bones;  // in vmc_bones order
};

// Root: origin, identity. Hips: trans, root·A[pelvis]. Bone j with parent
// joint p: t[j] − t[p], A[p]⁻¹·q[j]·A[j]. Then mirrored into Unity's axes.
void make_vmc_pose(const Rig& rig, const FramePose& frame, VmcPose& out) noexcept;

}  // namespace relay
