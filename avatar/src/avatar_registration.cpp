/*
 * Runs the avatar registration from file to printed result. The program name gives the data path,
 * the reader fills five point lists from that file, and the SDK computes the foot vertices from
 * them. An exception from the path or the reader ends the step before the SDK is called.
 */
#include <avatar/avatar_registration.hpp>

#include <avatar/avatar_data_path.hpp>
#include <avatar/avatar_data_reader.hpp>

#include "narrow_path.hpp"

#include <iostream>
#include <string>
#include <vector>

namespace avatar {

void run_avatar_registration(const char* program_name, zumavo::ZumavoWsSdk& sdk) {
    // The reader appends and never clears, so the lists have to start empty.
    std::vector<Vec3f> left_foot_first;
    std::vector<Vec3f> left_foot_second;
    std::vector<Vec3f> right_foot_first;
    std::vector<Vec3f> right_foot_second;
    std::vector<Vec3f> skeleton_joints;
    std::vector<Vec3f> foot_vertices;

    const std::filesystem::path data_path = avatar_data_path(program_name);
    {
        // The reader takes a narrow string; this conversion throws when the path has no exact
        // narrow form.
        const std::string narrow_path = narrow_from_path(data_path);
        load_avatar_data(narrow_path, left_foot_first, left_foot_second, right_foot_first,
                         right_foot_second, skeleton_joints);
    }
    int status = 0;
    {
        const std::string coordinate_text = "-xy-z";
        status = sdk.calculate_foot_vertex(left_foot_first, left_foot_second, right_foot_first,
                                           right_foot_second, skeleton_joints, coordinate_text,
                                           foot_vertices);
    }
    std::cout << "Avatar registration result: " << status << ", vertices: " << foot_vertices.size()
              << '\n'
              << std::flush;
}

}  // namespace avatar
