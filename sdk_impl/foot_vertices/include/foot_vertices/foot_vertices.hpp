// The avatar's 12 foot vertices: for each foot, left then right, the heel,
// the toe tip, the inner and outer edge at the ball and the inner and outer
// edge at the heel, on the ground under that foot (docs/foot_vertices.md).
#pragma once

#include <zumavo_ws_sdk.h>

#include <cstdint>

namespace foot_vertices {

struct FootPoints {
    const Vec3f* first;
    std::uint64_t first_count;
    const Vec3f* second;
    std::uint64_t second_count;
};

// Validates the inputs and, when fill is true, writes 12 points into vertices.
// Returns ZUMAVO_WS_SDK_OK, E_ARGUMENT (null where points are needed), E_FOOT_POINTS or
// E_COORDINATE_TEXT. With fill false only the text and the vertices pointer are checked.
int compute_foot_vertices(FootPoints left, FootPoints right, const Vec3f* skeleton_joints,
                          const char* coordinate_text, bool fill, Vec3f* vertices);

}  // namespace foot_vertices
