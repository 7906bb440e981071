// What the relay's VMC conversion gives for one known frame on the sample
// avatar, for the Unity sample's test (UnitySampleTest.cs): the frame's
// fields, the rig's alignment in Unity's axes, and the Hips' position and each
// VMC bone's local rotation, with the avatar's rig and with an identity one.
// Lines of "name numbers...", floats with 9 significant digits.
#include "rig/pose.hpp"
#include "rig/rig.hpp"
#include "vmc/vmc_pose.hpp"

#include <avatar/avatar_data_reader.hpp>
#include <maths/vec3_quat.hpp>
#include <zumavo_ws_sdk.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

namespace {

// Joint k's rotation: a turn of 0.1·(k + 1) rad about an axis that differs joint to joint.
maths::Quat known_rotation(int k) {
    const maths::Vec3 axis{std::sin(0.7 * k + 0.3), std::cos(1.3 * k), 0.5 + 0.1 * k};
    const double length = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    return maths::axis_angle({axis.x / length, axis.y / length, axis.z / length}, 0.1 * (k + 1));
}

void put(float* xyzw, maths::Quat q) {
    xyzw[0] = static_cast<float>(q.x);
    xyzw[1] = static_cast<float>(q.y);
    xyzw[2] = static_cast<float>(q.z);
    xyzw[3] = static_cast<float>(q.w);
}

QuatMsg known_frame() {
    QuatMsg msg{};
    msg.trans[0] = 0.3f;
    msg.trans[1] = 0.9f;
    msg.trans[2] = -0.4f;
    put(msg.root_quat_xyzw, known_rotation(0));
    for (int j = 0; j < ZUMAVO_WS_SDK_JOINT_QUATERNION_COUNT; ++j) {
        float xyzw[4];
        put(xyzw, known_rotation(j + 1));
        std::memcpy(msg.pose_data + 16 * j, xyzw, sizeof xyzw);
    }
    const std::uint32_t sequence = 77;
    std::memcpy(msg.pose_data + 16 * ZUMAVO_WS_SDK_JOINT_QUATERNION_COUNT, &sequence, sizeof sequence);
    msg.timestamp_ms = 1700000000123ull;
    return msg;
}

void print_pose(const char* name, const relay::VmcPose& pose) {
    for (std::size_t b = 0; b < relay::vmc_bone_count; ++b) {
        const auto& t = pose.bones[b];
        std::printf("%s %d %.9g %.9g %.9g %.9g %.9g %.9g %.9g\n", name, relay::vmc_bones[b].joint, t.position[0],
                    t.position[1], t.position[2], t.rotation[0], t.rotation[1], t.rotation[2], t.rotation[3]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vmc_reference AVATAR_FILE\n");
        return 2;
    }
    try {
        std::vector<Vec3f> left_first, left_second, right_first, right_second, skeleton;
        avatar::load_avatar_data(argv[1], left_first, left_second, right_first, right_second, skeleton);
        const relay::Rig rig = relay::make_rig(skeleton);
        relay::Rig identity = rig;
        identity.alignment.fill(maths::Quat{});

        const QuatMsg msg = known_frame();
        std::printf("frame");
        const auto* floats = reinterpret_cast<const unsigned char*>(&msg);
        for (int i = 0; i < 3 + 4 + 4 * ZUMAVO_WS_SDK_JOINT_QUATERNION_COUNT; ++i) {
            float f;
            std::memcpy(&f, floats + 4 * i, sizeof f);
            std::printf(" %.9g", f);
        }
        std::printf(" %u %llu\n", zumavo_ws_sdk_frame_sequence(&msg), static_cast<unsigned long long>(msg.timestamp_ms));
        // Unity's axes mirror ours in x: a rotation keeps x and negates y and z.
        for (std::size_t j = 0; j < rig.alignment.size(); ++j) {
            const auto& a = rig.alignment[j];
            std::printf("alignment %zu %.9g %.9g %.9g %.9g\n", j, a.x, 0.0 - a.y, 0.0 - a.z, a.w);
        }
        relay::FramePose pose;
        relay::read_frame_pose(msg, pose);
        relay::VmcPose aligned{}, plain{};
        relay::make_vmc_pose(rig, pose, aligned);
        relay::make_vmc_pose(identity, pose, plain);
        print_pose("aligned", aligned);
        print_pose("plain", plain);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vmc_reference: %s\n", e.what());
        return 1;
    }
}
