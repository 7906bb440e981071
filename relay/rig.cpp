/*
 * Builds a rig from the skeleton's points: the rest pose, a T-pose with the same bone lengths, and
 * per joint the rotation between the two. make_rig checks the points first and throws on a bad
 * skeleton.
 */
#include "rig.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace relay {
namespace {

// The arm bones that the T-pose lays out sideways, and which way: the body's
// left is +x.
double sideways(std::size_t joint) {
    switch (joint) {
        case 18: case 20: case 22: return +1.0;  // left elbow, wrist, hand
        case 19: case 21: case 23: return -1.0;  // right elbow, wrist, hand
        default: return 0.0;
    }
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
    rig.tpose[0] = rig.rest[0];
    for (std::size_t j = 1; j < joint_count; ++j) {
        // The parent's T-pose point is read below, so a parent must have a lower index than its
        // child.
        const auto par = static_cast<std::size_t>(joint_parents[j]);
        const Vec3 bone = rig.rest[j] - rig.rest[par];
        const double side = sideways(j);
        if (side != 0.0 && length(bone) == 0.0) {
            throw std::runtime_error("the skeleton's " + std::string(joint_names[j]) +
                                     " lies on its parent: an arm bone of zero length");
        }
        // An arm bone keeps its length but lies along x: a left one of (0, -0.25, 0) becomes
        // (0.25, 0, 0). Others are copied, so they move along with their parent.
        rig.tpose[j] = rig.tpose[par] + (side != 0.0 ? Vec3{side * length(bone), 0, 0} : bone);
    }
    for (std::size_t j = 0; j < joint_count; ++j) {
        const int child = single_child(static_cast<int>(j));
        if (child < 0) continue;
        const auto c = static_cast<std::size_t>(child);
        const Vec3 t_bone = rig.tpose[c] - rig.tpose[j];
        const Vec3 r_bone = rig.rest[c] - rig.rest[j];
        const Vec3 d = t_bone - r_bone;
        // Where both bones are equal, the alignment keeps its initial value.
        if (d.x != 0.0 || d.y != 0.0 || d.z != 0.0) rig.alignment[j] = shortest_arc(t_bone, r_bone);
    }
    return rig;
}

}  // namespace relay
