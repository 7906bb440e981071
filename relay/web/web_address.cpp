/*
 * Splits the text at its last colon and checks host and port apart; without a colon the whole text
 * is the port and the default host stays. On success why is left untouched.
 */
#include "web/web_address.hpp"

#include <charconv>

namespace relay::web {

std::optional<WebAddress> parse_web_address(const std::string& text, std::string& why) {
    WebAddress address;
    std::string port_text = text;
    const auto colon = text.rfind(':');
    if (colon != std::string::npos) {
        std::string host = text.substr(0, colon);
        port_text = text.substr(colon + 1);
        // "[::1]:8080" has its last colon after the bracket, so the host becomes ::1 and the port
        // 8080.
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
        } else if (host.find(':') != std::string::npos) {
            why = "an IPv6 address goes in brackets, as [::1]:PORT";
            return std::nullopt;
        }
        if (host.empty()) {
            why = "no host before the ':'";
            return std::nullopt;
        }
        address.host = host;
    }
    unsigned port = 0;
    const char* end = port_text.data() + port_text.size();
    const auto [stop, ec] = std::from_chars(port_text.data(), end, port);
    // from_chars stops at the first character that is no digit, so "80x" fails on stop != end.
    if (port_text.empty() || ec != std::errc{} || stop != end || port > 65535) {
        why = "the port must be a number from 0 to 65535";
        return std::nullopt;
    }
    address.port = static_cast<std::uint16_t>(port);
    return address;
}

}  // namespace relay::web
