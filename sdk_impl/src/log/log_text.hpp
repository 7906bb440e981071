// Small pieces of the diagnostic log's lines about a connection.
#pragma once

#include "websocket/link_end.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <span>
#include <string>

namespace zumavo_sdk {

// "127.0.0.1:7690", "[::1]:7690".
std::string address_text(const boost::asio::ip::tcp::endpoint& endpoint);

// "500 ms".
std::string milliseconds_text(std::chrono::milliseconds duration);

// "code 1000" for a close frame's payload, or "no code" for an empty one.
std::string close_code_text(std::span<const std::byte> payload);

// "the service closed it", ...
const char* end_reason_text(LinkEndReason reason) noexcept;

}  // namespace zumavo_sdk
