#include "rig/rig.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace relay {
namespace {

constexpr Vec3 up{0, 1, 0};
constexpr Vec3 down{0, -1, 0};
constexpr Vec3 forward{0, 0, 1};
constexpr Vec3 left{1, 0, 0};  // the body's left is +x
constexpr Vec3 right{-1, 0, 0};

// Where each bone of a joint with one child points in VRM's T-pose: legs
// straight down, the spine and neck straight up, collars and arms straight
// out sideways, feet forward.
Vec3 tpose_direction(std::size_t joint) {
    switch (joint) {
        case 1: case 2: case 4: case 5: return down;     // hips, knees
        case 7: case 8: return forward;                  // ankles (to the toes)
        case 3: case 6: case 12: return up;              // spine1, spine2, neck
        case 13: case 16: case 18: case 20: return left;  // left collar, shoulder, elbow, wrist
        case 14: case 17: case 19: case 21: return right;
        default: throw std::logic_error("no T-pose direction for joint " + std::to_string(joint));
    }
}

// Joints with several children: the child the frame's up points to, and the
// pair (left, right) its across axis runs between.
struct BranchFrame {
    int joint, up_child, left_child, right_child;
};
constexpr BranchFrame branch_frames[] = {{0, 3, 1, 2}, {9, 12, 13, 14}};

std::string bone_name(std::size_t joint, std::size_t child) {
    return std::string(joint_names[joint]) + " to " + std::string(joint_names[child]);
}

Vec3 unit(Vec3 v) { return (1.0 / length(v)) * v; }

// The rotation taking the T-pose's frame (up +y, across +x) onto the rest
// frame whose up is `up_dir` and whose across is `across` made square to it.
Quat frame_alignment(Vec3 up_dir, Vec3 across) {
    const Quat tilt = shortest_arc(up, up_dir);
    const Vec3 u = unit(up_dir);
    const Vec3 tilted_left = rotate(tilt, left);
    const Vec3 across_square = unit(across - dot(across, u) * u);
    const double angle = std::atan2(dot(cross(tilted_left, across_square), u), dot(tilted_left, across_square));
    return axis_angle(u, angle) * tilt;
}

}  // namespace

Rig make_rig(const std::vector<Vec3f>& points) {
    if (points.size() != joint_count) {
        throw std::runtime_error("the skeleton has " + std::to_string(points.size()) +
                                 " points, expected " + std::to_string(joint_count));
    }
    Rig rig;
    for (std::size_t j = 0; j < joint_count; ++j) {
        const Vec3f& p = points[j];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
            throw std::runtime_error("skeleton point " + std::to_string(j) + " (" +
                                     std::string(joint_names[j]) + ") is not finite");
        }
        rig.rest[j] = {p.x, p.y, p.z};
    }
    const auto bone = [&](std::size_t j, std::size_t c) {
        const Vec3 b = rig.rest[c] - rig.rest[j];
        if (length(b) == 0.0) {
            throw std::runtime_error("the skeleton's " + std::string(joint_names[c]) + " lies on its parent " +
                                     std::string(joint_names[j]) + ": a bone of zero length");
        }
        return b;
    };

    // Leaves keep identity: their rest orientation is the T-pose's (upright, facing +z).
    for (std::size_t j = 0; j < joint_count; ++j) {
        const int child = single_child(static_cast<int>(j));
        if (child < 0) continue;
        rig.alignment[j] = shortest_arc(tpose_direction(j), bone(j, static_cast<std::size_t>(child)));
    }
    for (const BranchFrame& f : branch_frames) {
        const auto j = static_cast<std::size_t>(f.joint);
        const Vec3 up_dir = bone(j, static_cast<std::size_t>(f.up_child));
        const Vec3 across = rig.rest[static_cast<std::size_t>(f.left_child)] -
                            rig.rest[static_cast<std::size_t>(f.right_child)];
        const Vec3 square = across - dot(across, unit(up_dir)) * unit(up_dir);
        if (length(square) < 1e-6 * length(across) || length(across) == 0.0) {
            throw std::runtime_error("the skeleton's " + std::string(joint_names[j]) + ": " +
                                     bone_name(j, static_cast<std::size_t>(f.up_child)) +
                                     " runs along the line between " +
                                     std::string(joint_names[static_cast<std::size_t>(f.left_child)]) + " and " +
                                     std::string(joint_names[static_cast<std::size_t>(f.right_child)]));
        }
        rig.alignment[j] = frame_alignment(up_dir, across);
    }

    // Each bone of the T-pose is its rest bone seen from the aligned joint:
    // t[c] − t[j] = A[j]⁻¹·(r[c] − r[j]).
    rig.tpose[0] = rig.rest[0];
    for (std::size_t c = 1; c < joint_count; ++c) {
        const auto j = static_cast<std::size_t>(joint_parents[c]);
        rig.tpose[c] = rig.tpose[j] + rotate(conjugate(rig.alignment[j]), rig.rest[c] - rig.rest[j]);
    }
    return rig;
}

}  // namespace relay
