/*
 * Writes one masked WebSocket frame into the caller's buffer: header, length, key, then the
 * payload XORed with that key.
 */
#include "client_frame_writer.hpp"

#include <cassert>

namespace zumavo_sdk {

std::size_t write_client_frame(FrameOpcode opcode, std::span<const std::byte> payload, const MaskKey& key,
                               std::span<std::byte> out) noexcept {
    const std::size_t size = client_frame_size(payload.size());
    assert(out.size() >= size);
    constexpr std::uint8_t fin_bit = 0x80;
    constexpr std::uint8_t mask_bit = 0x80;

    std::size_t at = 0;
    out[at++] = std::byte{static_cast<std::uint8_t>(fin_bit | static_cast<std::uint8_t>(opcode))};
    const std::uint64_t length = payload.size();
    // A length of 125 fits in the second header byte; 300 is written as 126 and the bytes 01 2C,
    // high byte first; 65536 takes 127 and eight bytes.
    if (length < 126) {
        out[at++] = std::byte{static_cast<std::uint8_t>(mask_bit | length)};
    } else {
        const std::size_t length_bytes = length <= 0xFFFF ? 2 : 8;
        out[at++] = std::byte{static_cast<std::uint8_t>(mask_bit | (length_bytes == 2 ? 126 : 127))};
        for (std::size_t i = length_bytes; i-- > 0;) {
            out[at++] = std::byte{static_cast<std::uint8_t>(length >> (8 * i))};
        }
    }
    for (const std::byte k : key) out[at++] = k;
    // The key repeats every four bytes, so payload byte 5 is XORed with key[1].
    for (std::size_t i = 0; i < payload.size(); ++i) out[at++] = payload[i] ^ key[i % 4];
    return size;
}

}  // namespace zumavo_sdk
