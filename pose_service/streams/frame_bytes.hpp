// A pose frame as the service writes it, below the WebSocket: a 4-byte
// WebSocket header and the 408 bytes of the frame. What every connection sends
// alike (header and pose) is built once; each connection adds its own
// sequence number and timestamp.
#pragma once

#include "wire/frame_codec.hpp"

#include <zumavo_ws_sdk.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace pose_service {

// The WebSocket header of one pose frame: unmasked, final, binary, 16-bit length.
inline constexpr std::size_t frame_header_size = 4;
std::array<std::byte, frame_header_size> pose_frame_header() noexcept;

// What every connection sends alike: header and pose, up to the sequence number.
inline constexpr std::size_t shared_frame_size = frame_header_size + wire::sequence_offset;
using SharedFrame = std::array<std::byte, shared_frame_size>;
void fill_shared(const QuatMsg& msg, SharedFrame& out) noexcept;

// What each connection writes itself: sequence number and timestamp.
inline constexpr std::size_t own_frame_size = wire::frame_size - wire::sequence_offset;
using OwnFrameBytes = std::array<std::byte, own_frame_size>;
void fill_own_bytes(std::uint32_t sequence, std::uint64_t timestamp_ms, OwnFrameBytes& out) noexcept;

// A frame's timestamp: the wall clock now, in milliseconds since the Unix
// epoch, moved by the stamp shift.
std::uint64_t wall_clock_ms() noexcept;

// Moves every stamp from now on by shift_ms (--clock-offset-ms and
// --send-delay-ms); set once, before any frame is made.
void set_stamp_shift_ms(std::int64_t shift_ms) noexcept;

}  // namespace pose_service
