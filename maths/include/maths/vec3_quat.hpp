// Vectors and unit quaternions in double precision, the few operations the
// foot vertices, the relay's rig and Euler angles, and the service's walk
// need. Hand-written: a page of inline lines, where a generic library would
// hide which formula is used, and the docs state the formulas
// (docs/relay.md, docs/skeleton.md). Inputs are often floats; the work is
// done in doubles so that sums of many points and products of large
// coordinates neither lose precision nor overflow.
#pragma once

#include <cmath>

namespace maths {

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

// Hamilton quaternion x, y, z, w; rotates actively (v' = q v q*).
struct Quat {
    double x = 0, y = 0, z = 0, w = 1;
};

constexpr Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
constexpr Vec3 operator*(double s, Vec3 v) { return {s * v.x, s * v.y, s * v.z}; }
constexpr double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length(Vec3 v) { return std::sqrt(dot(v, v)); }
inline bool is_finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

constexpr Quat operator*(Quat a, Quat b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
            a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
constexpr Quat conjugate(Quat q) { return {-q.x, -q.y, -q.z, q.w}; }
inline Quat normalized(Quat q) {
    const double n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return n > 0 ? Quat{q.x / n, q.y / n, q.z / n, q.w / n} : Quat{};
}
constexpr Vec3 rotate(Quat q, Vec3 v) {
    // v + 2w(u x v) + 2 u x (u x v), with u = (x, y, z).
    const Vec3 u{q.x, q.y, q.z};
    const Vec3 t = 2.0 * cross(u, v);
    return v + q.w * t + cross(u, t);
}
// The rotation by `radians` about a unit axis.
inline Quat axis_angle(Vec3 axis, double radians) {
    const double s = std::sin(radians / 2);
    return {axis.x * s, axis.y * s, axis.z * s, std::cos(radians / 2)};
}

// The shortest-arc rotation taking the direction of `from` onto that of `to`;
// for opposite directions a half turn about an axis square to `from`.
inline Quat shortest_arc(Vec3 from, Vec3 to) {
    const Vec3 a = (1.0 / length(from)) * from;
    const Vec3 b = (1.0 / length(to)) * to;
    const double c = dot(a, b);
    if (c < -1.0 + 1e-12) {
        Vec3 axis = cross(a, Vec3{1, 0, 0});
        if (length(axis) < 1e-6) axis = cross(a, Vec3{0, 1, 0});
        return axis_angle((1.0 / length(axis)) * axis, std::acos(-1.0));
    }
    const Vec3 v = cross(a, b);
    return normalized(Quat{v.x, v.y, v.z, 1.0 + c});
}

}  // namespace maths
