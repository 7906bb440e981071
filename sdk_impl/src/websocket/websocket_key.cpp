/*
 * Makes the handshake key from 16 random bytes and computes the accept value that belongs to a
 * key, so a caller can send the one and compare the other.
 */
#include "websocket/websocket_key.hpp"

#include "websocket/base64.hpp"
#include "websocket/sha1.hpp"

#include <array>
#include <random>
#include <span>
#include <string_view>

namespace zumavo_sdk {

namespace {

constexpr std::string_view accept_guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

}  // namespace

std::string make_websocket_key() {
    std::random_device random;
    std::array<std::byte, 16> nonce{};
    for (std::size_t at = 0; at < nonce.size(); at += 4) {
        const auto word = random();
        // Each draw supplies four bytes, lowest first, so four draws fill the nonce.
        for (std::size_t i = 0; i < 4; ++i) nonce[at + i] = static_cast<std::byte>(word >> (8 * i));
    }
    return base64_encode(nonce);
}

std::optional<std::string> websocket_accept_for(std::string_view key) {
    // Only longer keys are refused; a shorter one is hashed as it stands.
    if (key.size() > websocket_key_size) return std::nullopt;
    std::string input{key};
    input += accept_guid;
    return base64_encode(sha1(std::as_bytes(std::span{input})));
}

}  // namespace zumavo_sdk
