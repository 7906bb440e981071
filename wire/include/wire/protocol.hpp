// Protocol constants and the request target, shared by the library and pose_service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wire {

inline constexpr std::string_view pose_path = "/pose";

// A message larger than this fails the connection.
inline constexpr std::size_t max_message_size = 64 * 1024;

// "/pose?app=<percent-encoded app name>&uid=<decimal>". Every byte of the app
// name outside the unreserved set (A-Z a-z 0-9 - . _ ~) is percent-encoded.
std::string make_request_target(std::string_view app_name, std::int64_t uid);

struct PoseRequest {
    std::string app_name;
    std::int64_t uid = 0;
};

// Parses a target made by make_request_target; nullopt for any other target.
std::optional<PoseRequest> parse_request_target(std::string_view target);

}  // namespace wire
