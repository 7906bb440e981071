#include "sole_points.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace foot_vertices {
namespace {

// Below this fraction of the points' magnitude, spread in the ground plane is
// rounding noise (floats carry about 7 digits): the points coincide there.
constexpr double coincidence_fraction = 1e-6;

Vec3 along_ground(Vec3 v, Vec3 up) { return v - dot(v, up) * up; }

// Two unit vectors that span the plane perpendicular to the unit vector up.
std::array<Vec3, 2> ground_basis(Vec3 up) {
    // Cross with the coordinate axis least aligned with up: never near zero.
    const double ax = std::abs(up.x);
    const double ay = std::abs(up.y);
    const double az = std::abs(up.z);
    const Vec3 helper = (ax <= ay && ax <= az) ? Vec3{1, 0, 0}
                         : (ay <= az)           ? Vec3{0, 1, 0}
                                                : Vec3{0, 0, 1};
    Vec3 e1 = cross(up, helper);
    e1 = (1.0 / length(e1)) * e1;
    return {e1, cross(up, e1)};
}

// Both lists of a foot's points as one set; walked in place, nothing is allocated.
struct PointSet {
    std::span<const Vec3f> first, second;

    std::size_t count() const { return first.size() + second.size(); }
    template <typename Visit>
    void each(Visit&& visit) const {
        for (const auto list : {first, second}) {
            for (const Vec3f& p : list) visit(to_double(p));
        }
    }
};

struct Centre {
    Vec3 centroid;
    double magnitude = 0;  // the largest coordinate's size
};

// nullopt when a coordinate is not finite.
std::optional<Centre> centre_of(const PointSet& points) {
    double magnitude = 0;
    bool finite = true;
    Vec3 sum;
    points.each([&](Vec3 p) {
        finite = finite && is_finite(p);
        magnitude = std::max({magnitude, std::abs(p.x), std::abs(p.y), std::abs(p.z)});
        sum = sum + p;
    });
    if (!finite) return std::nullopt;
    return Centre{(1.0 / static_cast<double>(points.count())) * sum, magnitude};
}

// The principal axis of the points in the ground plane: the foot's length,
// either way along it. nullopt when the points all lie on one spot there.
std::optional<Vec3> length_axis(const PointSet& points, const Centre& centre, Vec3 up) {
    // Named copies, not a structured binding: clang 14 cannot capture one in a lambda (clang 16 can).
    const std::array<Vec3, 2> basis = ground_basis(up);
    const Vec3 e1 = basis[0];
    const Vec3 e2 = basis[1];
    double sxx = 0;
    double syy = 0;
    double sxy = 0;
    double spread = 0;
    points.each([&](Vec3 p) {
        const Vec3 g = along_ground(p - centre.centroid, up);
        const double u = dot(g, e1);
        const double v = dot(g, e2);
        sxx += u * u;
        syy += v * v;
        sxy += u * v;
        spread = std::max(spread, length(g));
    });
    if (spread <= coincidence_fraction * centre.magnitude) return std::nullopt;
    const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
    return std::cos(angle) * e1 + std::sin(angle) * e2;
}

// The ankle stands over the back of the foot: forward points away from it.
Vec3 away_from_ankle(Vec3 axis, Vec3 centroid, const FootSetting& setting) {
    const Vec3& up = setting.up;
    double facing = dot(along_ground(centroid - setting.ankle, up), axis);
    if (facing == 0) facing = dot(along_ground(setting.foot_joint - setting.ankle, up), axis);
    return facing < 0 ? -axis : axis;
}

// Inner is towards the body's midline, where the other ankle stands.
Vec3 towards_midline(Vec3 forward, const FootSetting& setting) {
    const Vec3 inner = cross(setting.up, forward);
    return dot(along_ground(setting.other_ankle - setting.ankle, setting.up), inner) < 0 ? -inner : inner;
}

// How far the points reach back and forward of the centroid, and the lowest
// one's height.
struct Extent {
    double a_min = std::numeric_limits<double>::infinity();
    double a_max = -std::numeric_limits<double>::infinity();
    double height = std::numeric_limits<double>::infinity();
};

Extent extent_of(const PointSet& points, Vec3 centroid, Vec3 forward, Vec3 up) {
    Extent extent;
    points.each([&](Vec3 p) {
        const double a = dot(p - centroid, forward);
        extent.a_min = std::min(extent.a_min, a);
        extent.a_max = std::max(extent.a_max, a);
        extent.height = std::min(extent.height, dot(p, up));
    });
    return extent;
}

// Width of each half of the foot: the ball lies in the front half, the heel
// in the back half. Each half holds at least the point at its end.
struct HalfWidths {
    double rear_inner = -std::numeric_limits<double>::infinity();
    double rear_outer = std::numeric_limits<double>::infinity();
    double front_inner = -std::numeric_limits<double>::infinity();
    double front_outer = std::numeric_limits<double>::infinity();
};

HalfWidths half_widths(const PointSet& points, Vec3 centroid, Vec3 forward, Vec3 inner, double middle) {
    HalfWidths widths;
    points.each([&](Vec3 p) {
        const double a = dot(p - centroid, forward);
        const double b = dot(p - centroid, inner);
        if (a <= middle) {
            widths.rear_inner = std::max(widths.rear_inner, b);
            widths.rear_outer = std::min(widths.rear_outer, b);
        }
        if (a >= middle) {
            widths.front_inner = std::max(widths.front_inner, b);
            widths.front_outer = std::min(widths.front_outer, b);
        }
    });
    return widths;
}

}  // namespace

std::optional<Vec3> skeleton_up(Vec3 pelvis, Vec3 left_ankle, Vec3 right_ankle) {
    const Vec3 up = pelvis - 0.5 * (left_ankle + right_ankle);
    const double size = length(up);
    if (!std::isfinite(size) || size <= 0) return std::nullopt;
    return (1.0 / size) * up;
}

std::optional<std::array<Vec3, sole_point_count>> sole_points(std::span<const Vec3f> first,
                                                                std::span<const Vec3f> second,
                                                                const FootSetting& setting) {
    const PointSet points{first, second};
    if (points.count() < 2) return std::nullopt;
    const std::optional<Centre> centre = centre_of(points);
    if (!centre) return std::nullopt;
    const Vec3& up = setting.up;
    const Vec3 centroid = centre->centroid;
    const std::optional<Vec3> axis = length_axis(points, *centre, up);
    if (!axis) return std::nullopt;
    const Vec3 forward = away_from_ankle(*axis, centroid, setting);
    const Vec3 inner = towards_midline(forward, setting);

    const Extent extent = extent_of(points, centroid, forward, up);
    const double foot_length = extent.a_max - extent.a_min;
    const double middle = extent.a_min + 0.5 * foot_length;
    const HalfWidths widths = half_widths(points, centroid, forward, inner, middle);

    // Points on the ground under the foot, in the foot's own axes.
    const Vec3 base = along_ground(centroid, up) + extent.height * up;
    const auto on_sole = [&](double a, double b) { return base + a * forward + b * inner; };
    const double ball = extent.a_min + ball_station * foot_length;
    const double heel = extent.a_min + heel_station * foot_length;
    return std::array<Vec3, sole_point_count>{
        on_sole(extent.a_min, 0),           on_sole(extent.a_max, 0),
        on_sole(ball, widths.front_inner),  on_sole(ball, widths.front_outer),
        on_sole(heel, widths.rear_inner),   on_sole(heel, widths.rear_outer),
    };
}

}  // namespace foot_vertices
