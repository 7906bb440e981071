/*
 * Checks a caller's host and port and turns them, with the app name and uid, into the strings of
 * an Endpoint; input that fails a check gives nullopt before any of them is built.
 */
#include "endpoint.hpp"

#include <wire/protocol.hpp>

#include <algorithm>
#include <cstring>

namespace zumavo_sdk {
namespace {

// A space or a control character could split or forge lines of the HTTP request.
bool is_acceptable_host(std::string_view host) {
    return !host.empty() && std::none_of(host.begin(), host.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
}

}  // namespace

std::optional<Endpoint> make_endpoint(const char* host, std::uint32_t port, std::string_view app_name,
                                      std::int64_t uid) {
    if (host == nullptr || port == 0 || port > 65535) return std::nullopt;
    const std::string_view host_text{host, std::strlen(host)};
    if (!is_acceptable_host(host_text)) return std::nullopt;

    Endpoint endpoint;
    endpoint.host = host_text;
    endpoint.port = std::to_string(port);
    // Brackets keep an IPv6 address's colons apart from the port's: ::1 with 8080 gives
    // [::1]:8080, and [::1] gets no second pair.
    const bool ipv6_literal = host_text.find(':') != std::string_view::npos &&
                              !host_text.starts_with('[');
    endpoint.host_header =
        (ipv6_literal ? "[" + endpoint.host + "]" : endpoint.host) + ":" + endpoint.port;
    endpoint.target = wire::make_request_target(app_name, uid);
    return endpoint;
}

}  // namespace zumavo_sdk
