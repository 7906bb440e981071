/*
 * Lays out one masked client frame in wire order in the caller's buffer: opcode byte, length, key,
 * masked payload. It allocates nothing and keeps no state, so the room and the key both come from
 * the caller.
 */
#include "websocket/client_frame_writer.hpp"

#include <cassert>

namespace zumavo_sdk {

std::size_t write_client_frame(FrameOpcode opcode, std::span<const std::byte> payload, const MaskKey& key,
                               std::span<std::byte> out) noexcept {
    const std::size_t size = client_frame_size(payload.size());
    assert(out.size() >= size);
    std::size_t at = 0;
    out[at++] = std::byte{static_cast<std::uint8_t>(wire::fin_bit | static_cast<std::uint8_t>(opcode))};
    const std::uint64_t length = payload.size();
    const std::size_t length_bytes = wire::extended_length_size(length);
    const std::uint64_t short_length = length_bytes == 0 ? length
                                       : length_bytes == 2 ? wire::length_16_follows
                                                           : wire::length_64_follows;
    out[at++] = std::byte{static_cast<std::uint8_t>(wire::mask_bit | short_length)};
    // Highest byte first: a 300-byte payload has two length bytes, 0x01 and 0x2C.
    for (std::size_t i = length_bytes; i-- > 0;) {
        out[at++] = std::byte{static_cast<std::uint8_t>(length >> (8 * i))};
    }
    for (const std::byte k : key) out[at++] = k;
    // The key index counts from the payload's start, not the frame's.
    for (std::size_t i = 0; i < payload.size(); ++i) out[at++] = payload[i] ^ key[i % 4];
    return size;
}

}  // namespace zumavo_sdk
