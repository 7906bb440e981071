// The six sole points of one foot, found in the skeleton's ground plane.
#pragma once

#include "float_points.hpp"

#include <array>
#include <optional>
#include <span>

namespace foot_vertices {

// Where the foot stands relative to the rest of the skeleton.
struct FootSetting {
    Vec3 up;           // unit vector, pelvis above the ankles
    Vec3 ankle;        // this foot's ankle joint
    Vec3 foot_joint;   // this foot's foot joint (front of the foot)
    Vec3 other_ankle;  // the other foot's ankle, towards the body's midline
};

// The six points of one foot, in this order: heel, toe tip, inner and outer
// edge at the ball, inner and outer edge at the heel.
inline constexpr std::size_t sole_point_count = 6;

// Fractions of the foot's length, from the heel, at which the edges are placed.
inline constexpr double ball_station = 0.7;
inline constexpr double heel_station = 0.2;

// The up direction of a skeleton: from the middle of the ankles to the pelvis.
// nullopt when it has no length or is not finite.
std::optional<Vec3> skeleton_up(Vec3 pelvis, Vec3 left_ankle, Vec3 right_ankle);

// nullopt when the points cannot give a sole: fewer than two, a coordinate
// that is not finite, or all points on one spot of the ground plane.
std::optional<std::array<Vec3, sole_point_count>> sole_points(std::span<const Vec3f> first,
                                                                std::span<const Vec3f> second,
                                                                const FootSetting& setting);

}  // namespace foot_vertices
