// The WebSocket frame vocabulary (RFC 6455, section 5.2), one home for both
// ends: the library's reader of the service's frames and writer of its own,
// and pose_service's frame headers written by hand for --flood.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace wire {

enum class FrameOpcode : std::uint8_t {
    continuation = 0x0,
    text = 0x1,
    binary = 0x2,
    close = 0x8,
    ping = 0x9,
    pong = 0xA,
};

// The first header byte: FIN, three reserved bits, the opcode (control
// opcodes have the 0x8 bit). The second: MASK and a 7-bit length, where 126
// and 127 announce a 16-bit and a 64-bit length in network byte order.
inline constexpr std::uint8_t fin_bit = 0x80;
inline constexpr std::uint8_t reserved_bits = 0x70;
inline constexpr std::uint8_t opcode_bits = 0x0F;
inline constexpr std::uint8_t control_opcode_bit = 0x08;
inline constexpr std::uint8_t mask_bit = 0x80;
inline constexpr std::uint8_t length_bits = 0x7F;
inline constexpr std::uint8_t length_16_follows = 126;
inline constexpr std::uint8_t length_64_follows = 127;

// Control frames (close, ping, pong) carry at most this much and are never fragmented.
inline constexpr std::size_t max_control_payload = 125;

// Close status "normal closure".
inline constexpr std::uint16_t close_code_normal = 1000;

// Bytes of the extended length after the second header byte: 0, 2 or 8.
constexpr std::size_t extended_length_size(std::uint64_t payload_size) noexcept {
    return payload_size < length_16_follows ? 0 : payload_size <= 0xFFFF ? 2 : 8;
}

// An unsigned number of count bytes (at most 8) in network byte order.
constexpr std::uint64_t read_big_endian(const std::byte* bytes, std::size_t count) noexcept {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | std::to_integer<std::uint64_t>(bytes[i]);
    return value;
}

// The code at the start of a close frame's payload; none when it has fewer than two bytes.
constexpr std::optional<std::uint16_t> close_code_of(std::span<const std::byte> payload) noexcept {
    if (payload.size() < 2) return std::nullopt;
    return static_cast<std::uint16_t>(read_big_endian(payload.data(), 2));
}

}  // namespace wire
