// Text from a peer or a file made safe for one line of a log or a console:
// every byte outside printable ASCII becomes \xNN (upper-case hex), so that
// it can neither start a line nor steer a terminal. Shared by both ends.
#pragma once

#include <string>
#include <string_view>

namespace wire {

// backslash_too: a backslash becomes \x5C as well, so that an escape in the
// output always stands for a byte of the input.
inline void append_printable(std::string& out, std::string_view text, bool backslash_too = false) {
    constexpr char hex[] = "0123456789ABCDEF";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && !(backslash_too && c == '\\')) {
            out += c;
        } else {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
}

}  // namespace wire
