// Where a handle connects: host, port, and the request the handshake sends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zumavo_sdk {

struct Endpoint {
    std::string host;         // as given: a name or an address literal
    std::string port;         // decimal, for the resolver
    std::string host_header;  // "host:port", an IPv6 literal in brackets
    std::string target;       // "/pose?app=...&uid=..."
};

// What is wrong with host and port for make_endpoint, in words for the log;
// empty when nothing is.
std::string_view endpoint_problem(const char* host, std::uint32_t port) noexcept;

// nullopt when host is null, empty or holds spaces or control characters, or
// when port is 0 or above 65535.
std::optional<Endpoint> make_endpoint(const char* host, std::uint32_t port, std::string_view app_name,
                                      std::int64_t uid);

}  // namespace zumavo_sdk
