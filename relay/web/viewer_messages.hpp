// What a page gets, protocol version 1 (docs/viewer.md): first a hello naming
// the performers, then each performer's rest skeleton, its source's state now
// and then (with the library's estimate of the service's clock against the
// relay's), and its frames as binary messages: the performer's uid (int64,
// little-endian), then the 408 bytes of the QuatMsg. The one message a page
// sends, a time request, is answered with the relay's wall clock, so that the
// page can put its own clock on the relay's.
#pragma once

#include "web/service_state.hpp"

#include <zumavo_ws_sdk.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace relay::web {

inline constexpr int viewer_protocol = 1;

inline constexpr std::size_t rest_joint_count = ZUMAVO_WS_SDK_SKELETON_JOINT_COUNT;
using RestSkeleton = std::array<std::array<double, 3>, rest_joint_count>;

inline constexpr std::size_t frame_message_bytes = sizeof(std::int64_t) + sizeof(QuatMsg);
using FrameMessage = std::array<unsigned char, frame_message_bytes>;

// {"type":"hello","protocol":1,"performers":["0","3"]}: uids as decimal strings.
std::string hello_message(std::span<const std::int64_t> uids);

// {"type":"skeleton","performer":"3","names":[...],"parents":[...],"rest":[[x,y,z],...]}
std::string skeleton_message(std::int64_t uid, const RestSkeleton& rest);

// {"type":"state","performer":"3","service":"open",...,"skipped":N,"relay_time_ms":T,
//  "round_trip_ms":ms,"service_clock_offset_ms":ms,"clock_uncertainty_ms":ms,"clock_ready":bool}
std::string state_message(std::int64_t uid, const ServiceState& state, std::uint64_t skipped,
                          std::chrono::system_clock::time_point now);

// The page_ms of a time request, {"type":"time","page_ms":T} with T a finite
// number; nullopt for any other text, which the relay drops.
std::optional<double> time_request_page_ms(std::string_view text);

// {"type":"time","page_ms":T,"relay_ms":R}: T as the page sent it, R the
// relay's wall clock in ms since 1970, with its fraction.
std::string time_answer(double page_ms, std::chrono::system_clock::time_point now);

// The uid in little-endian order, then the frame's bytes as the library delivered them.
void write_frame_message(std::int64_t uid, const QuatMsg& msg, FrameMessage& out) noexcept;

}  // namespace relay::web
