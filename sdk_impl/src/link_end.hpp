// Why a link ended: the one report a link makes about its end.
#pragma once

#include "protocol_violation.hpp"
#include "upgrade_check.hpp"

namespace zumavo_sdk {

enum class LinkEndReason {
    open_failed,       // lookup, connect or opening handshake failed or timed out: see status
    closed,            // close() was called; the closing handshake finished or timed out
    service_closed,    // the service sent a close frame and ours went back
    connection_lost,   // the socket failed or the service went away without a close frame
    protocol_error,    // a malformed frame or message, or one above the size limit
    silent,            // nothing arrived for idle_timeout, not even the answer to a ping
    close_unanswered,  // the service's close frame could not be answered within the timeout
};

struct LinkEnd {
    LinkEndReason reason;
    int status = 0;  // open_failed: the negative status open() reports
    UpgradeCheck upgrade = UpgradeCheck::accepted;  // open_failed by the service's answer: the rule it broke
    ProtocolViolation violation = ProtocolViolation::none;  // protocol_error: the rule the service broke
};

}  // namespace zumavo_sdk
