/*
 * Works out where each joint of a BVH file stands in one motion row. pose walks the joints in file
 * order, takes one column per channel, and chains each joint's rotation and offset onto those of
 * its parent. Lengths are divided by 100, from centimetres to metres.
 */
#include "bvh_pose.hpp"

#include <stdexcept>

namespace relay_test {

Point plus(const Point& a, const Point& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

Point times(const Matrix& m, const Point& v) {
    Point r{};
    for (std::size_t i = 0; i < 3; ++i) r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    return r;
}

std::size_t index_of(const BvhFile& bvh, const std::string& name) {
    for (std::size_t j = 0; j < bvh.joints.size(); ++j) {
        if (bvh.joints[j].name == name) return j;
    }
    throw std::runtime_error("no joint " + name);
}

Posed pose(const BvhFile& bvh, const std::vector<double>& row) {
    Posed p;
    std::size_t column = 0;
    for (const auto& joint : bvh.joints) {
        Point position{};
        Matrix local{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
        for (const auto& channel : joint.channels) {
            // at throws when the row has fewer numbers than the file has channels.
            const double v = row.at(column++);
            // The axis comes from the channel's first letter: Zrotation gives 2.
            const auto axis = static_cast<std::size_t>(channel[0] - 'X');
            if (channel.ends_with("position")) {
                position[axis] = v / 100;
            } else {
                const Matrix r = matrix_of_zxy_degrees(axis == 2 ? v : 0, axis == 0 ? v : 0, axis == 1 ? v : 0);
                // Channels multiply from left to right, so the last one listed acts on a vector
                // first.
                local = multiply(local, r);
            }
        }
        if (joint.parent < 0) {
            p.at.push_back(position);
            p.turn.push_back(local);
        } else {
            // Parents come before their children in the file, so the parent's entry is already
            // there.
            const auto parent = static_cast<std::size_t>(joint.parent);
            const Point offset{joint.offset[0] / 100, joint.offset[1] / 100, joint.offset[2] / 100};
            p.at.push_back(plus(p.at[parent], times(p.turn[parent], offset)));
            p.turn.push_back(multiply(p.turn[parent], local));
        }
    }
    return p;
}

}  // namespace relay_test
