#include "frame_pose.hpp"

#include <cstring>

namespace relay {
namespace {

// pose_data holds the frame's bytes as they travelled: little-endian floats,
// which is this machine's order on every platform we build for.
float float_at(const std::uint8_t* bytes) noexcept {
    float value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

}  // namespace

void read_frame_pose(const QuatMsg& msg, FramePose& pose) noexcept {
    pose.trans = {msg.trans[0], msg.trans[1], msg.trans[2]};
    const float* root = msg.root_quat_xyzw;
    pose.rotation[0] = normalized({root[0], root[1], root[2], root[3]});
    for (std::size_t j = 1; j < joint_count; ++j) {
        const std::uint8_t* q = msg.pose_data + (j - 1) * 16;
        pose.rotation[j] =
            normalized({float_at(q), float_at(q + 4), float_at(q + 8), float_at(q + 12)});
    }
}

}  // namespace relay
