// Frames the library sends (the registration text, ping, pong, close): final
// frames, masked with a fresh key each, as every client frame must be.
#pragma once

#include "websocket/websocket_frame.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zumavo_sdk {

using MaskKey = std::array<std::byte, 4>;

// Header bytes plus payload bytes of a client frame with payload_size bytes.
constexpr std::size_t client_frame_size(std::size_t payload_size) noexcept {
    return 2 + wire::extended_length_size(payload_size) + 4 + payload_size;
}

// The largest control frame we send: a 125-byte pong.
inline constexpr std::size_t max_client_control_frame = client_frame_size(max_control_payload);

// Writes one final frame into out, which holds client_frame_size(payload.size())
// bytes or more; returns the bytes written.
std::size_t write_client_frame(FrameOpcode opcode, std::span<const std::byte> payload, const MaskKey& key,
                               std::span<std::byte> out) noexcept;

}  // namespace zumavo_sdk
