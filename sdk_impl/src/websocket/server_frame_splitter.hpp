// Cuts the service's WebSocket frames out of received bytes, in place.
//
// The library reads the socket itself into one large buffer and splits every
// complete frame found there in the same wake-up, instead of reading through
// Beast's websocket::stream: Beast reads through a 1,536-byte buffer and
// completes one message per reactor turn, which capped the library at about a
// tenth of the frame rate a plain 64 KiB read reaches on the same connection.
#pragma once

#include "websocket/protocol_violation.hpp"
#include "websocket/websocket_frame.hpp"

#include <cstddef>
#include <span>

namespace zumavo_sdk {

// A frame from the service: unmasked, so the header is 2 bytes plus a 2- or
// 8-byte extended length at most.
inline constexpr std::size_t max_server_header_size = 10;

struct ServerFrame {
    bool fin = false;
    FrameOpcode opcode = FrameOpcode::continuation;
    std::span<const std::byte> payload;  // inside the bytes given to split_server_frame
};

enum class SplitStatus {
    frame,           // a whole frame at the front
    incomplete,      // the front frame has not fully arrived
    protocol_error,  // a frame no service may send us, or one above the limit: the connection must end
};

struct SplitResult {
    SplitStatus status = SplitStatus::incomplete;
    ServerFrame frame;      // for SplitStatus::frame
    std::size_t size = 0;   // bytes the frame takes, header included (SplitStatus::frame)
    ProtocolViolation violation = ProtocolViolation::none;  // for protocol_error
};

// The first frame of bytes. A payload longer than max_payload is a protocol
// error (frame_too_large) as soon as the header has arrived, without waiting for it.
// Protocol errors: the mask bit set (only clients mask), any RSV bit set (no
// extension was agreed), an undefined opcode, a fragmented control frame or one
// above 125 bytes, a 64-bit length with its top bit set.
SplitResult split_server_frame(std::span<const std::byte> bytes, std::size_t max_payload) noexcept;

}  // namespace zumavo_sdk
