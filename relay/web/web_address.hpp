// Where --web listens: "[HOST:]PORT", HOST 127.0.0.1 unless named (an IPv6
// address in brackets), PORT 0 to 65535 (0: any free port, printed at start).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace relay::web {

struct WebAddress {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
};

// Empty when the text is not of that form; why says what is wrong.
std::optional<WebAddress> parse_web_address(const std::string& text, std::string& why);

}  // namespace relay::web
