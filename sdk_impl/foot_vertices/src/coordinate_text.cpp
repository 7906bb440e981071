#include "coordinate_text.hpp"

#include <cstddef>

namespace foot_vertices {

std::optional<AxisMap> AxisMap::parse(const char* text) {
    AxisMap map;
    std::array<bool, 3> seen{};
    std::size_t at = 0;
    for (std::size_t component = 0; component < 3; ++component) {
        double sign = 1;
        if (text[at] == '-') {
            sign = -1;
            ++at;
        }
        const char axis_name = text[at];
        if (axis_name != 'x' && axis_name != 'y' && axis_name != 'z') return std::nullopt;
        ++at;
        const int axis = axis_name - 'x';
        if (seen[static_cast<std::size_t>(axis)]) return std::nullopt;
        seen[static_cast<std::size_t>(axis)] = true;
        map.source_axis_[component] = axis;
        map.sign_[component] = sign;
    }
    // Stops at the first byte that cannot belong to a valid text, so a
    // missing terminator is never chased further than this.
    if (text[at] != '\0') return std::nullopt;
    return map;
}

Vec3 AxisMap::apply(Vec3 p) const {
    const std::array<double, 3> in{p.x, p.y, p.z};
    std::array<double, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        out[i] = sign_[i] * in[static_cast<std::size_t>(source_axis_[i])];
    }
    return {out[0], out[1], out[2]};
}

}  // namespace foot_vertices
