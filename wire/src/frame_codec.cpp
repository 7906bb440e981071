#include "wire/frame_codec.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace wire {
namespace {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "mixed-endian hosts are not supported");

// Every field of QuatMsg is a 32-bit float, a byte, or the 64-bit timestamp;
// the pose data is 93 32-bit words (23 quaternions and the sequence number).
void copy_swapped(const std::byte* from, std::byte* to) noexcept {
    std::memcpy(to, from, frame_size);
    if constexpr (std::endian::native == std::endian::big) {
        for (std::size_t at = 0; at < timestamp_offset; at += 4) {
            std::reverse(to + at, to + at + 4);
        }
        std::reverse(to + timestamp_offset, to + frame_size);
    }
}

}  // namespace

void encode_frame(const QuatMsg& msg, std::span<std::byte, frame_size> out) noexcept {
    copy_swapped(reinterpret_cast<const std::byte*>(&msg), out.data());
}

void decode_frame(std::span<const std::byte, frame_size> in, QuatMsg& msg) noexcept {
    copy_swapped(in.data(), reinterpret_cast<std::byte*>(&msg));
}

std::uint32_t frame_sequence(const QuatMsg& msg) noexcept { return zumavo_ws_sdk_frame_sequence(&msg); }

void set_frame_sequence(QuatMsg& msg, std::uint32_t sequence) noexcept {
    std::memcpy(msg.pose_data + (sequence_offset - joint_quats_offset), &sequence, sizeof sequence);
}

}  // namespace wire
