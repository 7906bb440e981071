// zumavo_ws_sdk_calculate_foot_vertex: check or compute the 12 foot vertices,
// then register them with the service as one text message.
#pragma once

#include "handle/handle.hpp"

#include <foot_vertices/foot_vertices.hpp>
#include <zumavo_ws_sdk.h>

namespace zumavo_sdk {

struct FootInputs {
    foot_vertices::FootPoints left;
    foot_vertices::FootPoints right;
    const Vec3f* skeleton_joints;  // 24 points
    const char* coordinate_text;
    bool fill;  // compute into vertices; otherwise vertices holds the 12 points to send
};

// A status: those of the computation, then E_NOT_OPEN, E_SEND or 0.
int register_foot_vertices(Handle& handle, const FootInputs& inputs, Vec3f* vertices);

}  // namespace zumavo_sdk
