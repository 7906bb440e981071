#include "rig/pose.hpp"

namespace relay {

void read_frame_pose(const QuatMsg& msg, FramePose& pose) noexcept {
    pose.trans = {msg.trans[0], msg.trans[1], msg.trans[2]};
    const float* root = msg.root_quat_xyzw;
    pose.rotation[0] = normalized(Quat{root[0], root[1], root[2], root[3]});
    for (std::size_t j = 1; j < joint_count; ++j) {
        // Joint j of the skeleton is the frame's quaternion j - 1 (the root has its own field).
        float q[4];
        zumavo_ws_sdk_frame_joint_quat(&msg, static_cast<std::uint32_t>(j - 1), q);
        pose.rotation[j] = normalized(Quat{q[0], q[1], q[2], q[3]});
    }
}

}  // namespace relay
