/*
 * Encodes bytes as base64 text in groups of three, packing each group into 24 bits and reading it
 * back as four 6-bit indexes into the alphabet.
 */
#include "websocket/base64.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace zumavo_sdk {

std::string base64_encode(std::span<const std::byte> bytes) {
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - at);
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            // Bytes missing from the last group count as zero bits: a lone 0x4D makes 0x4D0000,
            // whose indexes 19 and 16 give "TQ==".
            group = (group << 8) | (i < count ? std::to_integer<std::uint32_t>(bytes[at + i]) : 0u);
        }
        // count bytes carry count + 1 characters; '=' pads the group to four.
        for (std::size_t i = 0; i < 4; ++i) {
            out += i <= count ? alphabet[(group >> (18 - 6 * i)) & 0x3F] : '=';
        }
    }
    return out;
}

}  // namespace zumavo_sdk
