/*
 * Computes the SHA-1 digest of a message held whole in memory. Full 64-byte blocks are compressed
 * in place, then a padded copy of the rest; the five-word state carries from block to block and is
 * written out big-endian at the end.
 */
#include "websocket/sha1.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace zumavo_sdk {

namespace {

constexpr std::size_t block_size = 64;

// Shifting bytes in makes the result independent of the host's byte order and of alignment.
std::uint32_t load_big_endian(const std::byte* bytes) noexcept {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | std::to_integer<std::uint32_t>(bytes[i]);
    return value;
}

void compress(std::array<std::uint32_t, 5>& state, const std::byte* block) noexcept {
    std::array<std::uint32_t, 80> w{};
    for (std::size_t t = 0; t < 16; ++t) w[t] = load_big_endian(block + 4 * t);
    for (std::size_t t = 16; t < 80; ++t) w[t] = std::rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    // These are copies: state must keep its old values until the rounds' results are added to it
    // below.
    auto [a, b, c, d, e] = state;
    for (std::size_t t = 0; t < 80; ++t) {
        std::uint32_t f = 0;
        std::uint32_t k = 0;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        // Computed before the shifts below, which overwrite a and e. The sum wraps modulo 2^32, as
        // SHA-1 requires.
        const std::uint32_t temp = std::rotl(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = std::rotl(b, 30);
        b = a;
        a = temp;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

}  // namespace

Sha1Digest sha1(std::span<const std::byte> message) noexcept {
    std::array<std::uint32_t, 5> state{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

    const std::size_t whole_blocks = message.size() / block_size;
    for (std::size_t i = 0; i < whole_blocks; ++i) compress(state, message.data() + i * block_size);

    // The rest, the 0x80 marker and the 64-bit bit length: one block, or two
    // when the length no longer fits behind the rest.
    std::array<std::byte, 2 * block_size> tail{};
    const auto rest = message.subspan(whole_blocks * block_size);
    std::copy(rest.begin(), rest.end(), tail.begin());
    // rest holds at most 63 bytes, so the marker fits in the first block.
    tail[rest.size()] = std::byte{0x80};
    // A rest of 55 bytes needs 55 + 1 + 8 = 64 and fits one block; 56 needs 65 and takes two. An
    // empty message still gets one block.
    const std::size_t tail_size = rest.size() + 1 + 8 <= block_size ? block_size : 2 * block_size;
    // Counts the whole message, not only the rest.
    const std::uint64_t bit_length = static_cast<std::uint64_t>(message.size()) * 8;
    for (std::size_t i = 0; i < 8; ++i) {
        // Filled from the last byte backwards, which makes the length big-endian; the gap after
        // the marker stays zero from the initialiser.
        tail[tail_size - 1 - i] = static_cast<std::byte>(bit_length >> (8 * i));
    }
    for (std::size_t at = 0; at < tail_size; at += block_size) compress(state, tail.data() + at);

    Sha1Digest digest{};
    for (std::size_t i = 0; i < state.size(); ++i) {
        for (std::size_t j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::byte>(state[i] >> (24 - 8 * j));
    }
    return digest;
}

}  // namespace zumavo_sdk
