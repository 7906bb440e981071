// SHA-1 (FIPS 180-4), for the opening handshake's Sec-WebSocket-Accept value
// only: RFC 6455 names it there; nothing here relies on it for security.
// Written here because Boost has SHA-1 only in detail namespaces.
#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace zumavo_sdk {

using Sha1Digest = std::array<std::byte, 20>;

Sha1Digest sha1(std::span<const std::byte> message) noexcept;

}  // namespace zumavo_sdk
