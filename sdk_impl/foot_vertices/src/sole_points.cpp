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
    // Both lists are one set of points; walked in place, nothing is allocated.
    const auto each_point = [&](auto&& visit) {
        for (const auto list : {first, second}) {
            for (const Vec3f& p : list) visit(to_double(p));
        }
    };
    const std::size_t count = first.size() + second.size();
    if (count < 2) return std::nullopt;

    double magnitude = 0;
    bool finite = true;
    Vec3 sum;
    each_point([&](Vec3 p) {
        finite = finite && is_finite(p);
        magnitude = std::max({magnitude, std::abs(p.x), std::abs(p.y), std::abs(p.z)});
        sum = sum + p;
    });
    if (!finite) return std::nullopt;
    const Vec3& up = setting.up;
    const Vec3 centroid = (1.0 / static_cast<double>(count)) * sum;

    // Principal axis of the points in the ground plane: the foot's length.
    // Named copies, not a structured binding: clang 14 cannot capture one in a lambda (clang 16 can).
    const std::array<Vec3, 2> basis = ground_basis(up);
    const Vec3 e1 = basis[0];
    const Vec3 e2 = basis[1];
    double sxx = 0;
    double syy = 0;
    double sxy = 0;
    double spread = 0;
    each_point([&](Vec3 p) {
        const Vec3 g = along_ground(p - centroid, up);
        const double u = dot(g, e1);
        const double v = dot(g, e2);
        sxx += u * u;
        syy += v * v;
        sxy += u * v;
        spread = std::max(spread, length(g));
    });
    if (spread <= coincidence_fraction * magnitude) return std::nullopt;
    const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
    Vec3 forward = std::cos(angle) * e1 + std::sin(angle) * e2;

    // The ankle stands over the back of the foot: forward points away from it.
    double facing = dot(along_ground(centroid - setting.ankle, up), forward);
    if (facing == 0) facing = dot(along_ground(setting.foot_joint - setting.ankle, up), forward);
    if (facing < 0) forward = -forward;

    // Inner is towards the body's midline, where the other ankle stands.
    Vec3 inner = cross(up, forward);
    if (dot(along_ground(setting.other_ankle - setting.ankle, up), inner) < 0) inner = -inner;

    double a_min = std::numeric_limits<double>::infinity();
    double a_max = -a_min;
    double height = a_min;
    each_point([&](Vec3 p) {
        const double a = dot(p - centroid, forward);
        a_min = std::min(a_min, a);
        a_max = std::max(a_max, a);
        height = std::min(height, dot(p, up));
    });
    const double foot_length = a_max - a_min;
    const double middle = a_min + 0.5 * foot_length;

    // Width of each half of the foot: the ball lies in the front half, the
    // heel in the back half. Each half holds at least the point at its end.
    double rear_inner = -std::numeric_limits<double>::infinity();
    double rear_outer = -rear_inner;
    double front_inner = rear_inner;
    double front_outer = rear_outer;
    each_point([&](Vec3 p) {
        const double a = dot(p - centroid, forward);
        const double b = dot(p - centroid, inner);
        if (a <= middle) {
            rear_inner = std::max(rear_inner, b);
            rear_outer = std::min(rear_outer, b);
        }
        if (a >= middle) {
            front_inner = std::max(front_inner, b);
            front_outer = std::min(front_outer, b);
        }
    });

    // Points on the ground under the foot, in the foot's own axes.
    const Vec3 base = along_ground(centroid, up) + height * up;
    const auto on_sole = [&](double a, double b) { return base + a * forward + b * inner; };
    const double ball = a_min + ball_station * foot_length;
    const double heel = a_min + heel_station * foot_length;
    return std::array<Vec3, sole_point_count>{
        on_sole(a_min, 0),            on_sole(a_max, 0),
        on_sole(ball, front_inner),   on_sole(ball, front_outer),
        on_sole(heel, rear_inner),    on_sole(heel, rear_outer),
    };
}

}  // namespace foot_vertices
