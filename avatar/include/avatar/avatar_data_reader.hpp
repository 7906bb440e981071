// Reads the avatar data file (docs/avatar.md) into five point lists.
#pragma once

#include <zumavo_ws_sdk.h>

#include <string>
#include <vector>

namespace avatar {

// Appends the file's points: the first and the second point of each
// "left_foot_vertex" entry, the same for "right_foot_vertex", and one point per
// "skeleton" joint. Never clears the lists. Every failure is the JSON library's
// own exception (nlohmann::json::exception, a std::exception) with its message;
// points appended before a failure stay.
void load_avatar_data(const std::string& path, std::vector<Vec3f>& left_foot_first,
                      std::vector<Vec3f>& left_foot_second, std::vector<Vec3f>& right_foot_first,
                      std::vector<Vec3f>& right_foot_second, std::vector<Vec3f>& skeleton_joints);

}  // namespace avatar
