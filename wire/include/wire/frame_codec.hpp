// How one pose frame travels: a binary WebSocket message of exactly 408 bytes
// in the QuatMsg layout, little-endian. Shared by the library and pose_service.
#pragma once

#include <zumavo_ws_sdk.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace wire {

inline constexpr std::size_t frame_size = sizeof(QuatMsg);
static_assert(frame_size == 408);

// Byte offsets inside a frame: the joint quaternions open pose_data, the
// sequence number fills its last 4 bytes.
inline constexpr std::size_t joint_count = ZUMAVO_WS_SDK_JOINT_QUATERNION_COUNT;
inline constexpr std::size_t joint_quats_offset = offsetof(QuatMsg, pose_data);  // 23 x (x, y, z, w) float32
inline constexpr std::size_t sequence_offset = joint_quats_offset + joint_count * 16;  // uint32
inline constexpr std::size_t timestamp_offset = offsetof(QuatMsg, timestamp_ms);     // uint64 milliseconds
static_assert(joint_quats_offset == 28 && sequence_offset == 396 && timestamp_offset == 400,
              "the wire layout is fixed: a change here breaks every peer");
static_assert(sequence_offset + 4 == timestamp_offset);

using FrameBytes = std::array<std::byte, frame_size>;

// Writes msg into out in wire order. Never allocates.
void encode_frame(const QuatMsg& msg, std::span<std::byte, frame_size> out) noexcept;

// Reads a frame in wire order. Never allocates.
void decode_frame(std::span<const std::byte, frame_size> in, QuatMsg& msg) noexcept;

// The sequence number kept in the unread tail of the pose data.
std::uint32_t frame_sequence(const QuatMsg& msg) noexcept;
void set_frame_sequence(QuatMsg& msg, std::uint32_t sequence) noexcept;

}  // namespace wire
