// The JSON texts a page gets besides the frames: once the avatar's rest
// skeleton, then the source's state now and then, carrying the relay's wall
// clock so that the page can tell how late a frame is by its own clock.
#pragma once

#include "service_state.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace relay::web {

inline constexpr std::size_t rest_joint_count = ZUMAVO_WS_SDK_SKELETON_JOINT_COUNT;
using RestSkeleton = std::array<std::array<double, 3>, rest_joint_count>;

// {"type":"skeleton","names":[...],"parents":[...],"rest":[[x,y,z],...]}
std::string skeleton_message(const RestSkeleton& rest);

// {"type":"state","service":"open",...,"skipped":N,"relay_time_ms":T}
std::string state_message(const ServiceState& state, std::uint64_t skipped,
                          std::chrono::system_clock::time_point now);

}  // namespace relay::web
