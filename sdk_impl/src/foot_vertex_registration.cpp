/*
 * Computes the foot vertices into the caller's array and, if that succeeds and the session is
 * open, sends them as one text message.
 */
#include "foot_vertex_registration.hpp"

#include <wire/foot_registration.hpp>

#include <algorithm>

namespace zumavo_sdk {

int register_foot_vertices(Session& session, const FootInputs& inputs, Vec3f* vertices) {
    const int status = foot_vertices::compute_foot_vertices(
        inputs.left, inputs.right, inputs.skeleton_joints, inputs.coordinate_text, inputs.fill, vertices);
    if (status != ZUMAVO_WS_SDK_OK) return status;
    // Checked only after the computation, so the caller has the vertices even when nothing can be
    // sent.
    if (!session.is_open()) return ZUMAVO_WS_SDK_E_NOT_OPEN;

    wire::FootVertices points{};
    std::copy_n(vertices, wire::foot_vertex_count, points.begin());
    return session.send_text(wire::encode_foot_registration(points));
}

}  // namespace zumavo_sdk
