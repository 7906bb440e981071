// Double-precision 3D vector arithmetic for the foot-vertex computation:
// inputs are floats, the work is done in doubles so that sums of many
// points and products of large coordinates neither lose precision nor overflow.
#pragma once

#include <zumavo_ws_sdk.h>

#include <cmath>

namespace foot_vertices {

struct Vec3d {
    double x = 0;
    double y = 0;
    double z = 0;
};

constexpr Vec3d operator+(Vec3d a, Vec3d b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr Vec3d operator-(Vec3d a, Vec3d b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr Vec3d operator*(double k, Vec3d a) { return {k * a.x, k * a.y, k * a.z}; }
constexpr Vec3d operator-(Vec3d a) { return {-a.x, -a.y, -a.z}; }
constexpr double dot(Vec3d a, Vec3d b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr Vec3d cross(Vec3d a, Vec3d b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length(Vec3d a) { return std::sqrt(dot(a, a)); }
inline bool is_finite(Vec3d a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

constexpr Vec3d to_double(const Vec3f& p) { return {p.x, p.y, p.z}; }
constexpr Vec3f to_float(Vec3d p) {
    return {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
}

}  // namespace foot_vertices
