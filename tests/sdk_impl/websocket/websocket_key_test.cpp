// The handshake's key and accept values, pinned to RFC 6455's worked example
// (section 1.3), and the SHA-1 and base64 they are made of, pinned to the
// published test vectors of FIPS 180 and RFC 4648.
#include "websocket/base64.hpp"
#include "websocket/sha1.hpp"
#include "websocket/websocket_key.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <span>
#include <string>

namespace {

using namespace zumavo_sdk;
using namespace std::string_literals;

std::span<const std::byte> bytes_of(const std::string& text) { return std::as_bytes(std::span{text}); }

std::string hex_of(const Sha1Digest& digest) {
    std::string out;
    for (const std::byte b : digest) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", std::to_integer<unsigned>(b));
        out += pair;
    }
    return out;
}

TEST(WebSocketKeyTest, AcceptValueOfTheRfcSampleKey) {
    EXPECT_EQ(websocket_accept_for("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    EXPECT_TRUE(websocket_accept_for(std::string(24, 'k'))) << "as long as the keys we send";
    EXPECT_FALSE(websocket_accept_for(std::string(25, 'k'))) << "longer than any key we send";
    EXPECT_FALSE(websocket_accept_for(std::string(200, 'k')));
}

TEST(WebSocketKeyTest, KeysAreSixteenFreshBytesInBase64) {
    const std::string first = make_websocket_key();
    EXPECT_EQ(first.size(), websocket_key_size);
    EXPECT_TRUE(first.ends_with("==")) << first;
    EXPECT_NE(first, make_websocket_key());
}

// Lengths around the block size: a tail of up to 55 bytes leaves room in
// its block for the 0x80 marker and the 64-bit length, from 56 bytes the
// padding takes a block of its own.
TEST(Sha1Test, DigestsOfTheKnownVectors) {
    struct Vector {
        std::string message;
        const char* digest;
    };
    const Vector vectors[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
         "rstu",
         "a49b2446a02c645bf419f995b67091253a04a259"},
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b"},
        {std::string(119, 'a'), "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
        {std::string(120, 'a'), "f34c1488385346a55709ba056ddd08280dd4c6d6"},
        {std::string(1'000'000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& [message, digest] : vectors) {
        EXPECT_EQ(hex_of(sha1(bytes_of(message))), digest) << message.size() << " bytes: " << message.substr(0, 16);
    }
}

TEST(Base64Test, EncodesTheRfcVectorsWithPadding) {
    struct Vector {
        const char* text;
        const char* encoded;
    };
    const Vector vectors[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [text, encoded] : vectors) {
        EXPECT_EQ(base64_encode(bytes_of(text)), encoded) << '"' << text << '"';
    }
    // Every character of the alphabet, the last two above all ('+' and '/').
    const std::string all_values = "\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51\x55\x97"
                                   "\x61\x96\x9b\x71\xd7\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf"
                                   "\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb\xf3\xdf\xbf"s;
    EXPECT_EQ(base64_encode(bytes_of(all_values)),
              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
}

}  // namespace
