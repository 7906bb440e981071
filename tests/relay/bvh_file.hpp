// A BVH file read back for the tests: joint names in file order with their
// OFFSETs and channels, End Sites, and the motion section.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace relay_test {

struct BvhJoint {
    std::string name;
    int parent = -1;  // index into joints, file order
    std::array<double, 3> offset{};
    std::vector<std::string> channels;
    bool has_end_site = false;
    std::array<double, 3> end_site{};
};

struct BvhFile {
    std::vector<BvhJoint> joints;
    long frames = -1;
    double frame_time = 0;
    std::vector<std::vector<double>> motion;  // one row of numbers per line
};

// Throws std::runtime_error when the text does not read as BVH.
BvhFile read_bvh(const std::string& path);

}  // namespace relay_test
