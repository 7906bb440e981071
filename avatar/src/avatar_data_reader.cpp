#include <avatar/avatar_data_reader.hpp>

#include "empty_input.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <fstream>
#include <string>

namespace avatar {
namespace {

using nlohmann::json;

// The library's own error for an index past the end of an array, as at() raises it.
[[noreturn]] void raise_missing_element(const json& array, std::size_t index) {
    throw json::out_of_range::create(
        401, "array index " + std::to_string(index) + " is out of range", &array);
}

Vec3f to_vec3f(const std::array<float, 3>& p) { return {p[0], p[1], p[2]}; }

// Iterating a json value yields an array's elements, an object's values in key
// order, nothing for null, and the value itself for anything else.
void append_entries(const json& entries, std::vector<Vec3f>& first, std::vector<Vec3f>& second) {
    for (const json& entry : entries) {
        // Every point of the entry is converted, in order; extra points are dropped.
        const auto points = entry.get<std::vector<std::array<float, 3>>>();
        if (points.size() < 2) raise_missing_element(entry, points.size());
        first.push_back(to_vec3f(points[0]));
        second.push_back(to_vec3f(points[1]));
    }
}

void append_joints(const json& joints, std::vector<Vec3f>& skeleton_joints) {
    for (const json& joint : joints) {
        std::array<float, 3> xyz{};
        for (std::size_t i = 0; i < xyz.size(); ++i) {
            // Read-only index access: a joint that is not an array fails with
            // type_error 305; the bound is ours, the library does not test it.
            if (joint.is_array() && i >= joint.size()) raise_missing_element(joint, i);
            xyz[i] = joint[i].get<float>();
        }
        skeleton_joints.push_back(to_vec3f(xyz));
    }
}

}  // namespace

void load_avatar_data(const std::string& path, std::vector<Vec3f>& left_foot_first,
                      std::vector<Vec3f>& left_foot_second, std::vector<Vec3f>& right_foot_first,
                      std::vector<Vec3f>& right_foot_second, std::vector<Vec3f>& skeleton_joints) {
    json document;
    {
        // Whether the open worked is not asked: a stream that failed to open is
        // an empty input, and the parser reports it as such.
        std::ifstream stream(path);
        reject_empty_input(stream);
        // Not strict: reading stops after the first complete value.
        stream >> document;
    }
    // The inserting member access: null becomes an empty object, absent members null.
    append_entries(document["left_foot_vertex"], left_foot_first, left_foot_second);
    append_entries(document["right_foot_vertex"], right_foot_first, right_foot_second);
    append_joints(document["skeleton"], skeleton_joints);
}

}  // namespace avatar
