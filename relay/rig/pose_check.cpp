/*
 * Goes through a frame's raw numbers in a fixed order, translation, root quaternion, then joints
 * from 1 up, and stops at the first that cannot be used. The fault travels as a kind and a joint
 * index, which describe turns into words.
 */
#include "rig/pose_check.hpp"

#include "rig/skeleton_joints.hpp"

#include <cmath>
#include <cstring>

namespace relay {
namespace {

// Shorter than this, a quaternion has no direction worth normalizing: its
// rotation would be the rounding of its components.
constexpr double min_quaternion_length = 1e-6;

// Squares are summed in double because a large finite float, say 1e30, would overflow to infinity
// if squared as a float, and a tiny one would vanish to 0.
FrameFault::Kind quaternion_fault(const float* q) noexcept {
    double sum = 0;
    for (int i = 0; i < 4; ++i) {
        if (!std::isfinite(q[i])) return FrameFault::Kind::not_finite;
        sum += static_cast<double>(q[i]) * q[i];
    }
    return std::sqrt(sum) < min_quaternion_length ? FrameFault::Kind::zero_length : FrameFault::Kind::none;
}

}  // namespace

FrameFault check_frame(const QuatMsg& msg) noexcept {
    for (const float v : msg.trans) {
        if (!std::isfinite(v)) return {FrameFault::Kind::not_finite, -1};
    }
    if (const auto kind = quaternion_fault(msg.root_quat_xyzw); kind != FrameFault::Kind::none) return {kind, 0};
    for (std::size_t j = 1; j < joint_count; ++j) {
        float q[4];
        // Joint 3's four floats start at offset 32; copying them out asks no alignment of the
        // message.
        std::memcpy(q, msg.pose_data + (j - 1) * 16, sizeof q);  // little-endian, as on every target
        if (const auto kind = quaternion_fault(q); kind != FrameFault::Kind::none) return {kind, static_cast<int>(j)};
    }
    return {};
}

std::string describe(const FrameFault& fault) {
    // The sign is tested first: -1 cast to std::size_t would index far past the names.
    const std::string what = fault.joint < 0    ? "the translation"
                             : fault.joint == 0 ? "the root rotation"
                                                : std::string(joint_names[static_cast<std::size_t>(fault.joint)]) +
                                                      "'s quaternion";
    switch (fault.kind) {
        case FrameFault::Kind::not_finite: return what + " is not finite";
        case FrameFault::Kind::zero_length: return what + " has zero length";
        case FrameFault::Kind::none: break;
    }
    return what + " is fine";
}

}  // namespace relay
