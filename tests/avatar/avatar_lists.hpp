// The five point lists of the avatar data file, compared and printed for tests.
#pragma once

#include <avatar/avatar_data_reader.hpp>

#include <zumavo_ws_sdk.h>

#include <ostream>
#include <string>
#include <vector>

// Gathers the five point lists, which the loader fills through separate arguments, into one value
// that a test can load, compare and print. The Vec3f operator and printer sit in the global
// namespace beside their type, so argument-dependent lookup finds them from std::vector's
// comparison and from GoogleTest.
inline bool operator==(const Vec3f& a, const Vec3f& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline void PrintTo(const Vec3f& p, std::ostream* os) { *os << '(' << p.x << ", " << p.y << ", " << p.z << ')'; }

namespace avatar_test {

using Points = std::vector<Vec3f>;

struct AvatarLists {
    Points left_foot_first;
    Points left_foot_second;
    Points right_foot_first;
    Points right_foot_second;
    Points skeleton_joints;

    void load(const std::string& path) {
        avatar::load_avatar_data(path, left_foot_first, left_foot_second, right_foot_first,
                                 right_foot_second, skeleton_joints);
    }
    // Compares floats exactly, list by list and in order; a NaN coordinate makes a list unequal
    // even to itself.
    bool operator==(const AvatarLists&) const = default;
};

inline void PrintTo(const AvatarLists& lists, std::ostream* os) {
    const auto print = [os](const char* name, const Points& points) {
        *os << name << ": [";
        // Needs argument-dependent lookup: the PrintTo of this namespace hides the global one from
        // ordinary lookup.
        for (const Vec3f& p : points) PrintTo(p, os);
        *os << "] ";
    };
    print("left_foot_first", lists.left_foot_first);
    print("left_foot_second", lists.left_foot_second);
    print("right_foot_first", lists.right_foot_first);
    print("right_foot_second", lists.right_foot_second);
    print("skeleton_joints", lists.skeleton_joints);
}

}  // namespace avatar_test
