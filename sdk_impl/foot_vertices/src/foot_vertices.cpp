#include <foot_vertices/foot_vertices.hpp>
#include <foot_vertices/skeleton_joint.hpp>

#include "coordinate_text.hpp"
#include "sole_points.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>

namespace foot_vertices {
namespace {

// A null list is accepted only with a count of 0, so a foot may come in one list alone.
bool lists_present(const FootPoints& foot) {
    return (foot.first != nullptr || foot.first_count == 0) &&
           (foot.second != nullptr || foot.second_count == 0);
}

std::span<const Vec3f> as_span(const Vec3f* points, std::uint64_t count) {
    // An empty list gives an empty span whatever its pointer holds.
    if (count == 0) return {};
    return {points, static_cast<std::size_t>(count)};
}

Vec3 joint(const Vec3f* skeleton_joints, SkeletonJoint which) {
    return to_double(skeleton_joints[index_of(which)]);
}

// Points near the float limit can land beyond it: no float holds them.
std::optional<Vec3f> to_float_checked(Vec3 p) {
    constexpr double largest = std::numeric_limits<float>::max();
    if (!(std::abs(p.x) <= largest && std::abs(p.y) <= largest && std::abs(p.z) <= largest)) {
        return std::nullopt;
    }
    return to_float(p);
}

}  // namespace

int compute_foot_vertices(FootPoints left, FootPoints right, const Vec3f* skeleton_joints,
                          const char* coordinate_text, bool fill, Vec3f* vertices) {
    if (vertices == nullptr || coordinate_text == nullptr) return ZUMAVO_WS_SDK_E_ARGUMENT;
    if (fill && (skeleton_joints == nullptr || !lists_present(left) || !lists_present(right))) {
        return ZUMAVO_WS_SDK_E_ARGUMENT;
    }
    const std::optional<AxisMap> axes = AxisMap::parse(coordinate_text);
    if (!axes) return ZUMAVO_WS_SDK_E_COORDINATE_TEXT;
    if (!fill) return ZUMAVO_WS_SDK_OK;

    const Vec3 pelvis = joint(skeleton_joints, SkeletonJoint::pelvis);
    const Vec3 left_ankle = joint(skeleton_joints, SkeletonJoint::left_ankle);
    const Vec3 right_ankle = joint(skeleton_joints, SkeletonJoint::right_ankle);
    const Vec3 left_foot = joint(skeleton_joints, SkeletonJoint::left_foot);
    const Vec3 right_foot = joint(skeleton_joints, SkeletonJoint::right_foot);
    if (!is_finite(left_foot) || !is_finite(right_foot)) return ZUMAVO_WS_SDK_E_FOOT_POINTS;
    const std::optional<Vec3> up = skeleton_up(pelvis, left_ankle, right_ankle);
    if (!up) return ZUMAVO_WS_SDK_E_FOOT_POINTS;

    const auto left_sole = sole_points(as_span(left.first, left.first_count),
                                       as_span(left.second, left.second_count),
                                       {*up, left_ankle, left_foot, right_ankle});
    const auto right_sole = sole_points(as_span(right.first, right.first_count),
                                        as_span(right.second, right.second_count),
                                        {*up, right_ankle, right_foot, left_ankle});
    if (!left_sole || !right_sole) return ZUMAVO_WS_SDK_E_FOOT_POINTS;

    // Mapped and narrowed in full before the caller's buffer is touched, so a
    // failure leaves it as it was.
    static_assert(2 * sole_point_count == ZUMAVO_WS_SDK_FOOT_VERTEX_COUNT);
    std::array<Vec3f, ZUMAVO_WS_SDK_FOOT_VERTEX_COUNT> result{};
    for (std::size_t i = 0; i < sole_point_count; ++i) {
        const auto mapped_left = to_float_checked(axes->apply((*left_sole)[i]));
        const auto mapped_right = to_float_checked(axes->apply((*right_sole)[i]));
        if (!mapped_left || !mapped_right) return ZUMAVO_WS_SDK_E_FOOT_POINTS;
        result[i] = *mapped_left;
        result[sole_point_count + i] = *mapped_right;
    }
    for (std::size_t i = 0; i < result.size(); ++i) vertices[i] = result[i];
    return ZUMAVO_WS_SDK_OK;
}

}  // namespace foot_vertices
