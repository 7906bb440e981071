// The WebSocket frame vocabulary shared by the reader of the service's frames
// and the writer of our own (RFC 6455, section 5.2).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zumavo_sdk {

enum class FrameOpcode : std::uint8_t {
    continuation = 0x0,
    text = 0x1,
    binary = 0x2,
    close = 0x8,
    ping = 0x9,
    pong = 0xA,
};

// Control frames (close, ping, pong) carry at most this much and are never fragmented.
inline constexpr std::size_t max_control_payload = 125;

// Close status "normal closure", the code close() sends.
inline constexpr std::uint16_t close_code_normal = 1000;

}  // namespace zumavo_sdk
