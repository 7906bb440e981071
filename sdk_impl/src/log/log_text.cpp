/*
 * Turns endpoints, durations, close payloads and end reasons into short phrases for log lines; the
 * functions are independent and keep no state.
 */
#include "log/log_text.hpp"

#include <wire/websocket_frame.hpp>

namespace zumavo_sdk {

std::string address_text(const boost::asio::ip::tcp::endpoint& endpoint) {
    // Appended piece by piece: GCC 12 at -O3 misreads "[" + text as an overlapping copy (-Wrestrict).
    const auto address = endpoint.address();
    std::string text;
    if (address.is_v6()) text += '[';
    text += address.to_string();
    if (address.is_v6()) text += ']';
    text += ':';
    text += std::to_string(endpoint.port());
    return text;
}

std::string milliseconds_text(std::chrono::milliseconds duration) {
    return std::to_string(duration.count()) + " ms";
}

std::string close_code_text(std::span<const std::byte> payload) {
    const auto code = wire::close_code_of(payload);
    // A close payload carrying 1000 gives "code 1000"; one in which close_code_of finds no code
    // gives "no code".
    return code ? "code " + std::to_string(*code) : "no code";
}

// Returns string literals, so the pointer stays valid and nothing is allocated. open_failed has no
// case and reads as "unknown".
const char* end_reason_text(LinkEndReason reason) noexcept {
    switch (reason) {
        case LinkEndReason::closed: return "closed as asked";
        case LinkEndReason::service_closed: return "the service closed it";
        case LinkEndReason::connection_lost: return "the connection was lost";
        case LinkEndReason::protocol_error: return "protocol error";
        case LinkEndReason::silent: return "the service fell silent";
        case LinkEndReason::close_unanswered: return "our answer to the service's close frame was not written in time";
    }
    return "unknown";
}

}  // namespace zumavo_sdk
