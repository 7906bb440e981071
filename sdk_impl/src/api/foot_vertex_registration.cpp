/*
 * Takes the 12 foot vertices from the computation or straight from the caller, refuses any that
 * are not finite, and sends them to the service as one text message.
 */
#include "api/foot_vertex_registration.hpp"

#include <wire/foot_registration.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace zumavo_sdk {

int register_foot_vertices(Handle& handle, const FootInputs& inputs, Vec3f* vertices) {
    const int status = foot_vertices::compute_foot_vertices(
        inputs.left, inputs.right, inputs.skeleton_joints, inputs.coordinate_text, inputs.fill, vertices);
    // Past this point vertices is not null, since the computation refuses null with or without
    // fill.
    if (status != ZUMAVO_WS_SDK_OK) return status;
    // The service ignores a registration it cannot read: refuse it here, where the caller hears why.
    const bool finite = std::all_of(vertices, vertices + wire::foot_vertex_count, [](const Vec3f& v) {
        return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
    });
    if (!finite) {
        handle.log().error([] { return std::string{"foot registration: a foot vertex is not finite (NaN or infinity)"}; });
        return ZUMAVO_WS_SDK_E_ARGUMENT;
    }
    // Tested after the computation, so with fill set the caller's buffer holds the computed
    // vertices even when the handle is not open.
    if (!handle.is_open()) return ZUMAVO_WS_SDK_E_NOT_OPEN;

    wire::FootVertices points{};
    std::copy_n(vertices, wire::foot_vertex_count, points.begin());
    return handle.send_text(wire::encode_foot_registration(points));
}

}  // namespace zumavo_sdk
