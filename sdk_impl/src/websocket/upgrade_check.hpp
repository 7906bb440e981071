// The verdict on the service's answer to the opening handshake: accepted, or
// the first rule the answer breaks, in words a log line can carry.
#pragma once

#include <string_view>

namespace zumavo_sdk {

enum class UpgradeCheck {
    accepted,
    incomplete_answer,      // the answer's header has not been read whole
    not_http_1_1,           // the status line is not HTTP/1.1
    status_not_101,         // not 101 Switching Protocols
    no_upgrade_websocket,   // no "Upgrade: websocket"
    no_connection_upgrade,  // "upgrade" is not among the Connection tokens
    bad_accept_key,         // Sec-WebSocket-Accept is missing or not the key's
    unrequested_extension,  // Sec-WebSocket-Extensions, though we offered none
    unrequested_protocol,   // Sec-WebSocket-Protocol, though we asked for none
};

constexpr std::string_view describe(UpgradeCheck check) noexcept {
    switch (check) {
        case UpgradeCheck::accepted: return "accepted";
        case UpgradeCheck::incomplete_answer: return "the answer's header is incomplete";
        case UpgradeCheck::not_http_1_1: return "the answer is not HTTP/1.1";
        case UpgradeCheck::status_not_101: return "the status is not 101";
        case UpgradeCheck::no_upgrade_websocket: return "no \"Upgrade: websocket\"";
        case UpgradeCheck::no_connection_upgrade: return "no \"Connection: upgrade\"";
        case UpgradeCheck::bad_accept_key: return "Sec-WebSocket-Accept does not match the key";
        case UpgradeCheck::unrequested_extension: return "an extension we did not offer";
        case UpgradeCheck::unrequested_protocol: return "a subprotocol we did not ask for";
    }
    return "unknown";
}

}  // namespace zumavo_sdk
