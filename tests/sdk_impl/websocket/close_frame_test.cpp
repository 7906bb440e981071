// The check of the service's close frames: which codes may be sent, and which reasons are UTF-8.
#include "websocket/close_frame.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

using zumavo_sdk::check_close_payload;
using zumavo_sdk::ProtocolViolation;

// Builds a close payload: the code in two bytes, high byte first, then the reason. 1000 is 0x03E8,
// so it starts with 0x03, 0xE8.
std::vector<std::byte> payload(unsigned code, const std::string& reason = {}) {
    std::vector<std::byte> out{static_cast<std::byte>(code >> 8), static_cast<std::byte>(code & 0xFF)};
    for (const char c : reason) out.push_back(static_cast<std::byte>(c));
    return out;
}

TEST(CloseFrameCheck, SendableCodesAreExactlyTheRegisteredAndApplicationRanges) {
    // Covers every value two bytes can hold, so both sides of each boundary are tried, such as
    // 1003 and 1004, or 2999 and 3000.
    for (unsigned code = 0; code <= 0xFFFF; ++code) {
        const bool sendable = (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
                              (code >= 3000 && code <= 4999);
        EXPECT_EQ(check_close_payload(payload(code)),
                  sendable ? ProtocolViolation::none : ProtocolViolation::close_code_not_allowed)
            << "code " << code;
    }
}

TEST(CloseFrameCheck, EmptyIsFineAndOneByteIsHalfACode) {
    EXPECT_EQ(check_close_payload({}), ProtocolViolation::none);
    const std::vector<std::byte> one{std::byte{0x03}};
    EXPECT_EQ(check_close_payload(one), ProtocolViolation::close_payload_one_byte);
}

TEST(CloseFrameCheck, ReasonsMustBeUtf8) {
    // Characters of one to four bytes, then the highest code point, then the longest reason that
    // fits: 125 bytes in a control frame less 2 for the code.
    const std::vector<std::string> valid{"", "bye", "f\xC3\xBCr", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                         "\xF4\x8F\xBF\xBF", std::string(123, 'a')};
    for (const auto& reason : valid) {
        EXPECT_EQ(check_close_payload(payload(1000, reason)), ProtocolViolation::none) << reason;
    }
    // The last entry gives its length, 5, because the literal alone would end at the null byte.
    // Its broken sequence comes after that null, so a check that stopped there would miss it.
    const std::vector<std::string> invalid{
        "\xFF",              // never in UTF-8
        "\x80",              // a continuation byte alone
        "\xC0\xAF",          // overlong "/"
        "\xE0\x80\xAF",      // overlong, three bytes
        "\xED\xA0\x80",      // a surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xE2\x82",          // cut short
        "ok\xC3",            // cut short at the end
        std::string{"a\0b\xC3(", 5},
    };
    for (const auto& reason : invalid) {
        // Code 1000 is allowed, so only the reason can cause the violation.
        EXPECT_EQ(check_close_payload(payload(1000, reason)), ProtocolViolation::close_reason_not_utf8)
            << testing::PrintToString(reason);
    }
}

}  // namespace
