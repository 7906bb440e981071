// Which WebSocket rule the service broke when a connection ends for a
// protocol error, in words a log line can carry.
#pragma once

#include <string_view>

namespace zumavo_sdk {

enum class ProtocolViolation {
    none,
    reserved_bits,               // an RSV bit set, though no extension was agreed
    masked_frame,                // the mask bit set; only clients mask
    undefined_opcode,            // an opcode RFC 6455 does not define
    fragmented_control_frame,    // a close, ping or pong without FIN
    control_frame_too_long,      // a control frame above 125 bytes
    length_top_bit,              // a 64-bit length with its top bit set
    frame_too_large,             // a frame's payload above the message limit
    message_too_large,           // a fragmented message's parts above the limit
    continuation_without_start,  // a continuation frame outside a fragmented message
    message_inside_message,      // a new data frame inside a fragmented message
    close_payload_one_byte,      // a close frame's payload of one byte: half a code
    close_code_not_allowed,      // a close code no endpoint may send
    close_reason_not_utf8,       // a close frame's reason that is not UTF-8
};

constexpr std::string_view describe(ProtocolViolation violation) noexcept {
    switch (violation) {
        case ProtocolViolation::none: return "none";
        case ProtocolViolation::reserved_bits: return "reserved bits set";
        case ProtocolViolation::masked_frame: return "a masked frame";
        case ProtocolViolation::undefined_opcode: return "an undefined opcode";
        case ProtocolViolation::fragmented_control_frame: return "a fragmented control frame";
        case ProtocolViolation::control_frame_too_long: return "a control frame above 125 bytes";
        case ProtocolViolation::length_top_bit: return "a 64-bit length with its top bit set";
        case ProtocolViolation::frame_too_large: return "a frame above the message size limit";
        case ProtocolViolation::message_too_large: return "a message above the size limit";
        case ProtocolViolation::continuation_without_start: return "a continuation without a message";
        case ProtocolViolation::message_inside_message: return "a new message inside a fragmented one";
        case ProtocolViolation::close_payload_one_byte: return "a close frame of one byte";
        case ProtocolViolation::close_code_not_allowed: return "a close code that may not be sent";
        case ProtocolViolation::close_reason_not_utf8: return "a close reason that is not UTF-8";
    }
    return "unknown";
}

}  // namespace zumavo_sdk
