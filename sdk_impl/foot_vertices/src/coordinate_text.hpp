// The coordinate text: which input axis, with which sign, becomes each output
// component. "-xy-z" gives (-x, y, -z); "zxy" gives (z, x, y).
#pragma once

#include "float_points.hpp"

#include <array>
#include <optional>

namespace foot_vertices {

class AxisMap {
public:
    // nullopt unless text is exactly three of x, y, z, each once, each
    // optionally preceded by one '-', and nothing else. Reads at most 7 bytes.
    static std::optional<AxisMap> parse(const char* text);

    Vec3 apply(Vec3 p) const;

private:
    std::array<int, 3> source_axis_{};
    std::array<double, 3> sign_{};
};

}  // namespace foot_vertices
