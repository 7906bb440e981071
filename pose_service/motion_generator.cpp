#include "motion_generator.hpp"

#include "wire/frame_codec.hpp"
#include "wire/skeleton.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace pose_service {
namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;
constexpr double degree = std::numbers::pi / 180.0;

struct Quat {
    float x = 0, y = 0, z = 0, w = 1;
};

// Rotation by angle (radians) about the unit axis (ax, ay, az). Adding 0
// turns a -0 on the axes the rotation leaves alone into 0.
Quat about_axis(double ax, double ay, double az, double angle) {
    const double s = std::sin(angle / 2);
    return {static_cast<float>(ax * s + 0.0), static_cast<float>(ay * s + 0.0),
            static_cast<float>(az * s + 0.0), static_cast<float>(std::cos(angle / 2))};
}

Quat about_x(double angle) { return about_axis(1, 0, 0, angle); }
Quat about_z(double angle) { return about_axis(0, 0, 1, angle); }

// A joint's rotation in the frame's joint quaternions.
constexpr std::size_t row(wire::Joint joint) { return wire::quaternion_index(joint); }
using enum wire::Joint;

}  // namespace

MotionGenerator::MotionGenerator(WalkShape shape) : shape_(shape) {}

void MotionGenerator::fill(double seconds, QuatMsg& msg) const noexcept {
    // Position on the circle, the angle measured from +x towards +z.
    const double lap = two_pi * seconds / shape_.lap_seconds;
    const double gait = two_pi * seconds / shape_.gait_cycle_seconds;
    msg.trans[0] = static_cast<float>(shape_.radius_m * std::cos(lap));
    msg.trans[1] = static_cast<float>(shape_.pelvis_height_m - shape_.bob_m +
                                      shape_.bob_m * std::abs(std::cos(gait)));
    msg.trans[2] = static_cast<float>(shape_.radius_m * std::sin(lap));

    // Velocity points along (-sin lap, 0, cos lap); a yaw of -lap about +y
    // turns the forward axis +z onto it.
    const Quat root = about_axis(0, 1, 0, -lap);
    msg.root_quat_xyzw[0] = root.x;
    msg.root_quat_xyzw[1] = root.y;
    msg.root_quat_xyzw[2] = root.z;
    msg.root_quat_xyzw[3] = root.w;

    // Legs swing about x in opposite phase; a knee bends only forward, most
    // while its leg swings through; each arm swings against its own leg.
    std::array<Quat, wire::joint_count> joints{};
    const double swing = std::sin(gait);
    joints[row(left_hip)] = about_x(-25 * degree * swing);
    joints[row(right_hip)] = about_x(25 * degree * swing);
    joints[row(left_knee)] = about_x(30 * degree * (1 + std::cos(gait)));
    joints[row(right_knee)] = about_x(30 * degree * (1 - std::cos(gait)));
    joints[row(left_ankle)] = about_x(10 * degree * swing);
    joints[row(right_ankle)] = about_x(-10 * degree * swing);
    joints[row(spine1)] = about_axis(0, 1, 0, 4 * degree * swing);  // counter-twist of the trunk
    joints[row(left_shoulder)] = about_x(20 * degree * swing);
    joints[row(right_shoulder)] = about_x(-20 * degree * swing);
    joints[row(left_collar)] = about_z(-5 * degree);
    joints[row(right_collar)] = about_z(5 * degree);
    joints[row(left_elbow)] = about_x(-(15 + 10 * std::max(0.0, swing)) * degree);
    joints[row(right_elbow)] = about_x(-(15 + 10 * std::max(0.0, -swing)) * degree);
    joints[row(head)] = about_x(2 * degree * std::sin(2 * gait));  // nods once per step

    static_assert(sizeof(joints) == wire::joint_count * 4 * sizeof(float));
    std::memcpy(msg.pose_data, joints.data(), sizeof(joints));
}

}  // namespace pose_service
