// The library's float points in and out of the double-precision vectors the
// foot-vertex computation works in (maths/vec3_quat.hpp): inputs are floats,
// the work is done in doubles so that sums of many points and products of
// large coordinates neither lose precision nor overflow.
#pragma once

#include <maths/vec3_quat.hpp>
#include <zumavo_ws_sdk.h>

namespace foot_vertices {

using maths::Vec3;

constexpr Vec3 to_double(const Vec3f& p) { return {p.x, p.y, p.z}; }
constexpr Vec3f to_float(Vec3 p) {
    return {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
}

}  // namespace foot_vertices
