/*
 * Checks a received close payload from the front: its size, then the code, then the reason's
 * encoding. The first rule broken is the one reported.
 */
#include "websocket/close_frame.hpp"

#include <wire/websocket_frame.hpp>

#include <boost/locale/utf.hpp>

namespace zumavo_sdk {

namespace {

// Boost.Locale's decoder rejects what RFC 3629 forbids: overlong forms,
// surrogates, code points above U+10FFFF and cut sequences. Header-only.
bool is_utf8(std::span<const std::byte> text) noexcept {
    using utf8 = boost::locale::utf::utf_traits<char>;
    const char* p = reinterpret_cast<const char*>(text.data());
    const char* const end = p + text.size();
    // decode advances p past what it read; an empty reason passes without a turn.
    while (p != end) {
        const auto code_point = utf8::decode(p, end);
        if (code_point == boost::locale::utf::illegal || code_point == boost::locale::utf::incomplete) return false;
    }
    return true;
}

}  // namespace

ProtocolViolation check_close_payload(std::span<const std::byte> payload) noexcept {
    if (payload.empty()) return ProtocolViolation::none;
    if (payload.size() == 1) return ProtocolViolation::close_payload_one_byte;
    // Sizes 0 and 1 have returned above, so the code's two bytes are there. Bytes 0x03 0xED, for
    // example, make 1005 and are refused.
    if (!is_sendable_close_code(*wire::close_code_of(payload))) return ProtocolViolation::close_code_not_allowed;
    if (!is_utf8(payload.subspan(2))) return ProtocolViolation::close_reason_not_utf8;
    return ProtocolViolation::none;
}

}  // namespace zumavo_sdk
