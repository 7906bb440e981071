// The text message that registers an avatar's 12 foot vertices with the service:
//   {"type":"register_foot_vertices","vertices":[[x,y,z], ... 12 points]}
// left foot first (heel, toe tip, inner ball, outer ball, inner heel, outer heel), then the right.
#pragma once

#include <zumavo_ws_sdk.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace wire {

inline constexpr std::size_t foot_vertex_count = ZUMAVO_WS_SDK_FOOT_VERTEX_COUNT;
using FootVertices = std::array<Vec3f, foot_vertex_count>;

std::string encode_foot_registration(const FootVertices& vertices);

// nullopt for any text that is not such a message with exactly 12 finite points.
std::optional<FootVertices> decode_foot_registration(std::string_view text);

}  // namespace wire
