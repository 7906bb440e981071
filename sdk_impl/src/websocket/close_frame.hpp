// The payload of close frames: checking the service's against RFC 6455
// (section 5.5.1 and 7.4) and building our own.
#pragma once

#include "websocket/protocol_violation.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zumavo_sdk {

// Close codes we send when the service breaks a rule.
inline constexpr std::uint16_t close_code_protocol_error = 1002;
inline constexpr std::uint16_t close_code_invalid_payload = 1007;  // text that is not UTF-8

// Whether an endpoint may put code in a close frame: 1000-1003, 1007-1014
// (defined or registered), 3000-4999 (libraries and applications). The rest
// is reserved, or, like 1005, 1006 and 1015, only for reporting a close
// that carried no such code.
constexpr bool is_sendable_close_code(std::uint16_t code) noexcept {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

// What is wrong with a close frame's payload from the service: nothing
// (empty, or a sendable code followed by a UTF-8 reason), one byte, a code
// that may not be sent, or a reason that is not UTF-8.
ProtocolViolation check_close_payload(std::span<const std::byte> payload) noexcept;

// The code our close frame answers a violation with.
constexpr std::uint16_t close_code_for(ProtocolViolation violation) noexcept {
    return violation == ProtocolViolation::close_reason_not_utf8 ? close_code_invalid_payload
                                                                 : close_code_protocol_error;
}

// A close payload of code alone, in network byte order.
constexpr std::array<std::byte, 2> close_payload(std::uint16_t code) noexcept {
    return {static_cast<std::byte>(code >> 8), static_cast<std::byte>(code & 0xFF)};
}

}  // namespace zumavo_sdk
