// Why a link ended: the one report a link makes about its end.
#pragma once

#include "websocket/protocol_violation.hpp"

#include <cstdint>
#include <string>

namespace zumavo_sdk {

enum class LinkEndReason {
    closed,            // close() was called; the closing handshake finished or timed out
    service_closed,    // the service sent a close frame and ours went back
    connection_lost,   // the socket failed or the service went away without a close frame
    protocol_error,    // a malformed frame or message, or one above the size limit
    silent,            // nothing arrived for the idle timeout, not even the answer to a ping
    close_unanswered,  // the service's close frame could not be answered within the timeout
};

struct LinkEnd {
    LinkEndReason reason;
    ProtocolViolation violation = ProtocolViolation::none;  // protocol_error: the rule the service broke
    // The service's close frame, when a well-formed one came: its code (0 for
    // none) and its reason text, which is UTF-8.
    std::uint16_t close_code = 0;
    std::string close_reason{};
};

}  // namespace zumavo_sdk
