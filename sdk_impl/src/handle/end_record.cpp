/*
 * Turns the end of a link into a status, a close code and one line of text, and keeps the latest
 * set for readers on other threads. The LinkEnd overload builds the line and passes it to the
 * other set, which trims and stores it. Both that write and copy_to hold the mutex, so a reader
 * gets three fields from the same end.
 */
#include "handle/end_record.hpp"

#include "log/log_text.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <tuple>

namespace zumavo_sdk {

int end_status_of(LinkEndReason reason) noexcept {
    switch (reason) {
        case LinkEndReason::closed: return ZUMAVO_WS_SDK_OK;
        case LinkEndReason::service_closed:
        case LinkEndReason::close_unanswered: return ZUMAVO_WS_SDK_E_SERVICE_CLOSED;
        case LinkEndReason::connection_lost: return ZUMAVO_WS_SDK_E_CONNECTION_LOST;
        case LinkEndReason::protocol_error: return ZUMAVO_WS_SDK_E_PROTOCOL;
        case LinkEndReason::silent: return ZUMAVO_WS_SDK_E_SILENT;
    }
    return ZUMAVO_WS_SDK_E_INTERNAL;
}

void EndRecord::set(int status, std::uint16_t close_code, std::string_view reason) noexcept {
    // The longest whole-character prefix that fits with its terminating NUL.
    std::size_t length = std::min(reason.size(), reason_.size() - 1);
    // When cutting, reason[length] is the first byte left out; a continuation byte there means a
    // split character, so step back. With C3 A9 cut before A9, length moves back to C3 and both
    // bytes go.
    if (length < reason.size()) {
        while (length > 0 && (static_cast<unsigned char>(reason[length]) & 0xC0) == 0x80) --length;
    }
    const std::lock_guard lock{mutex_};
    status_ = status;
    close_code_ = close_code;
    for (std::size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(reason[i]);
        // Unsigned, so UTF-8 bytes from 0x80 up are kept rather than comparing as negative.
        reason_[i] = byte < 0x20 || byte == 0x7F ? ' ' : reason[i];  // one line
    }
    reason_[length] = '\0';
}

void EndRecord::set(const LinkEnd& end) noexcept {
    const int status = end_status_of(end.reason);
    // Building the line can throw, which would terminate the process in a noexcept function.
    try {
        std::string line = end_reason_text(end.reason);
        if (end.reason == LinkEndReason::protocol_error) line += ": " + std::string{describe(end.violation)};
        if (end.close_code != 0) line += ", code " + std::to_string(end.close_code);
        if (!end.close_reason.empty()) line += ", \"" + end.close_reason + "\"";
        set(status, end.close_code, line);
    } catch (...) {
        set(status, end.close_code, end_reason_text(end.reason));  // out of memory: the words alone
    }
}

void EndRecord::copy_to(ZumavoWsSdkState& out) const noexcept {
    const std::lock_guard lock{mutex_};
    out.end_status = status_;
    out.end_close_code = close_code_;
    static_assert(sizeof out.end_reason == std::tuple_size_v<decltype(reason_)>);
    std::copy(reason_.begin(), reason_.end(), out.end_reason);
}

}  // namespace zumavo_sdk
