// The opening handshake's Sec-WebSocket-Key and Sec-WebSocket-Accept values.
// Beast computes both with helpers of its detail namespace
// (boost/beast/websocket/detail/hybi13.hpp), not a documented interface: this
// is the one place that uses them, pinned by a test against RFC 6455's sample.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zumavo_sdk {

// A fresh key: 16 random bytes in base64.
std::string make_websocket_key();

// base64(SHA-1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11")); nullopt for a
// key longer than any key we send.
std::optional<std::string> websocket_accept_for(std::string_view key);

}  // namespace zumavo_sdk
