#include "vmc/vmc_pose.hpp"

namespace relay {
namespace {

// Unity's axes mirror ours in x: a point (x, y, z) is (−x, y, z), and a
// rotation keeps its x component and negates y and z. (0 − v rather than −v:
// a zero goes out as +0, not −0.)
VmcTransform to_unity(Vec3 p, Quat q) noexcept {
    return {{static_cast<float>(0.0 - p.x), static_cast<float>(p.y), static_cast<float>(p.z)},
            {static_cast<float>(q.x), static_cast<float>(0.0 - q.y), static_cast<float>(0.0 - q.z),
             static_cast<float>(q.w)}};
}

}  // namespace

void make_vmc_pose(const Rig& rig, const FramePose& frame, VmcPose& out) noexcept {
    out.root = {{0, 0, 0}, {0, 0, 0, 1}};
    for (std::size_t b = 0; b < vmc_bone_count; ++b) {
        const auto j = static_cast<std::size_t>(vmc_bones[b].joint);
        if (j == 0) {
            out.bones[b] = to_unity(frame.trans, aligned_rotation(Quat{}, frame.rotation[0], rig.alignment[0]));
            continue;
        }
        const auto par = static_cast<std::size_t>(joint_parents[j]);
        out.bones[b] = to_unity(rig.tpose[j] - rig.tpose[par],
                                aligned_rotation(rig.alignment[par], frame.rotation[j], rig.alignment[j]));
    }
}

}  // namespace relay
