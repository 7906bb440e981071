/*
 * Builds and parses the request target that carries an app name and a uid. Both directions rely on
 * the name being percent-encoded: no raw & or = from it can reach the target, so the separators
 * stay unambiguous.
 */
#include "wire/protocol.hpp"

#include <charconv>

namespace wire {
namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text: "%4" has size 2, so at i = 0 the test 2 >= 2
        // rejects it, while "%41" passes.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

}  // namespace

std::string make_request_target(std::string_view app_name, std::int64_t uid) {
    std::string target{pose_path};
    target += "?app=";
    for (const char c : app_name) {
        // Unsigned, because a byte from 0x80 up may be negative as a char and byte >> 4 would then
        // index outside hex_digits. A space, 0x20, becomes %20.
        const auto byte = static_cast<unsigned char>(c);
        if (is_unreserved(byte)) {
            target.push_back(c);
        } else {
            target.push_back('%');
            target.push_back(hex_digits[byte >> 4]);
            target.push_back(hex_digits[byte & 0x0F]);
        }
    }
    target += "&uid=";
    target += std::to_string(uid);
    return target;
}

std::optional<PoseRequest> parse_request_target(std::string_view target) {
    const std::string_view app_prefix = "?app=";
    if (!target.starts_with(pose_path)) return std::nullopt;
    target.remove_prefix(pose_path.size());
    if (!target.starts_with(app_prefix)) return std::nullopt;
    target.remove_prefix(app_prefix.size());

    // The search runs before decoding: an app name containing "&uid=" arrives as "%26uid%3D" and
    // can't be taken for the separator.
    const auto uid_at = target.find("&uid=");
    if (uid_at == std::string_view::npos) return std::nullopt;
    auto app_name = percent_decode(target.substr(0, uid_at));
    if (!app_name) return std::nullopt;

    const std::string_view uid_text = target.substr(uid_at + 5);
    PoseRequest request{std::move(*app_name), 0};
    const auto [end, ec] =
        std::from_chars(uid_text.data(), uid_text.data() + uid_text.size(), request.uid);
    // from_chars stops at the first character that isn't part of the number, so the end check
    // rejects "12x"; an empty or overflowing uid sets ec. A negative uid is accepted.
    if (ec != std::errc{} || end != uid_text.data() + uid_text.size()) return std::nullopt;
    return request;
}

}  // namespace wire
