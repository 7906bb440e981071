// Forward kinematics over a BVH file read back: every joint's place and
// rotation in one motion line, from the file's OFFSETs and channels alone.
#pragma once

#include "bvh_file.hpp"
#include "rotation_oracle.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace relay_test {

using Point = std::array<double, 3>;

Point plus(const Point& a, const Point& b);
Point times(const Matrix& m, const Point& v);

// In file order, positions in metres.
struct Posed {
    std::vector<Point> at;
    std::vector<Matrix> turn;
};

Posed pose(const BvhFile& bvh, const std::vector<double>& row);

// The joint's place in file order; throws std::runtime_error when there is none.
std::size_t index_of(const BvhFile& bvh, const std::string& name);

}  // namespace relay_test
