/*
 * Turns a host and port into the strings used to connect and shake hands, running the same check
 * that words a refusal for the log, so the two cannot disagree.
 */
#include "io/endpoint.hpp"

#include <wire/protocol.hpp>

#include <algorithm>
#include <cstring>

namespace zumavo_sdk {
namespace {

// A space or a control character could split or forge lines of the HTTP request.
bool is_acceptable_host(std::string_view host) {
    // Compared as unsigned: where char is signed, a byte from 0x80 up would be negative and count
    // as below 0x20, refusing UTF-8 names.
    return !host.empty() && std::none_of(host.begin(), host.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
}

}  // namespace

std::string_view endpoint_problem(const char* host, std::uint32_t port) noexcept {
    // Must come first: the next check builds a string_view, which reads through the pointer.
    if (host == nullptr) return "the host is null";
    if (!is_acceptable_host(host)) return "the host is empty or holds a space or control character";
    if (port == 0 || port > 65535) return "the port is not between 1 and 65535";
    return {};
}

std::optional<Endpoint> make_endpoint(const char* host, std::uint32_t port, std::string_view app_name,
                                      std::int64_t uid) {
    if (!endpoint_problem(host, port).empty()) return std::nullopt;
    const std::string_view host_text{host, std::strlen(host)};

    Endpoint endpoint;
    endpoint.host = host_text;
    endpoint.port = std::to_string(port);
    // Only an unbracketed host with a colon gains brackets: "::1" and 8080 give "[::1]:8080",
    // while "[::1]" is left alone.
    const bool ipv6_literal = host_text.find(':') != std::string_view::npos &&
                              !host_text.starts_with('[');
    endpoint.host_header =
        (ipv6_literal ? "[" + endpoint.host + "]" : endpoint.host) + ":" + endpoint.port;
    endpoint.target = wire::make_request_target(app_name, uid);
    return endpoint;
}

}  // namespace zumavo_sdk
