// The opening handshake's Sec-WebSocket-Key and Sec-WebSocket-Accept values,
// from our own SHA-1 and base64 (sha1.hpp, base64.hpp).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zumavo_sdk {

// 16 bytes in base64.
inline constexpr std::size_t websocket_key_size = 24;

// A fresh key: 16 random bytes in base64. The key only shows that the service
// speaks WebSocket, so std::random_device serves; it need not be secret.
std::string make_websocket_key();

// base64(SHA-1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11")); nullopt for a
// key longer than any key we send.
std::optional<std::string> websocket_accept_for(std::string_view key);

}  // namespace zumavo_sdk
