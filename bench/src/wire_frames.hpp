// Pose frames exactly as the sender puts them on the socket: a WebSocket
// binary frame header (server to client, so unmasked) and the 408-byte payload.
// The latency runs carry their send times inside the pose data.
#pragma once

#include <wire/frame_codec.hpp>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

static_assert(std::endian::native == std::endian::little,
              "the benchmark writes frame fields in host order, which must be the wire's");

// FIN + binary opcode, then length 126 = "a 16-bit length follows".
inline constexpr std::size_t ws_header_size = 4;
inline constexpr std::size_t frame_on_wire = ws_header_size + wire::frame_size;  // 412 bytes

// Inside the payload: the first two joint quaternions carry the scheduled send
// time and the time the write started (monotonic nanoseconds). Nothing in the
// benchmark reads them as joints.
inline constexpr std::size_t scheduled_time_offset = wire::joint_quats_offset;
inline constexpr std::size_t write_time_offset = scheduled_time_offset + 8;

using WireFrame = std::array<std::byte, frame_on_wire>;

// A frame with a plausible pose (identity rotations) and the given sequence number.
WireFrame make_wire_frame(std::uint32_t sequence);

// frames consecutive wire frames, sequence numbers 0 .. frames-1.
std::vector<std::byte> make_frame_batch(std::size_t frames);

void stamp_wire_frame(WireFrame& frame, std::uint32_t sequence, std::int64_t scheduled_ns,
                      std::int64_t write_ns) noexcept;

struct FrameStamp {
    std::uint32_t sequence = 0;
    std::int64_t scheduled_ns = 0;
    std::int64_t write_ns = 0;
};

// payload points at the 408 payload bytes (a QuatMsg or the bytes after the header).
FrameStamp read_frame_stamp(const std::byte* payload) noexcept;

}  // namespace bench
