#include "foot_vertex_registration.hpp"

#ifdef ZUMAVO_WS_SDK_HAS_FOOT_VERTICES

#include <foot_vertices/foot_vertices.hpp>
#include <wire/foot_registration.hpp>

#include <algorithm>

namespace zumavo_sdk {

int register_foot_vertices(Session& session, const FootInputs& inputs, Vec3f* vertices) {
    const foot_vertices::FootPoints left{inputs.left.first, inputs.left.first_count,
                                         inputs.left.second, inputs.left.second_count};
    const foot_vertices::FootPoints right{inputs.right.first, inputs.right.first_count,
                                          inputs.right.second, inputs.right.second_count};
    const int status = foot_vertices::compute_foot_vertices(
        left, right, inputs.skeleton_joints, inputs.coordinate_text, inputs.fill, vertices);
    if (status != ZUMAVO_WS_SDK_OK) return status;
    if (!session.is_open()) return ZUMAVO_WS_SDK_E_NOT_OPEN;

    wire::FootVertices points{};
    std::copy_n(vertices, wire::foot_vertex_count, points.begin());
    return session.send_text(wire::encode_foot_registration(points));
}

}  // namespace zumavo_sdk

#else

namespace zumavo_sdk {

int register_foot_vertices(Session&, const FootInputs&, Vec3f*) {
    return ZUMAVO_WS_SDK_E_NOT_SUPPORTED;
}

}  // namespace zumavo_sdk

#endif
