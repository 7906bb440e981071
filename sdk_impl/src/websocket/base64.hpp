// Base64 (RFC 4648, section 4: the standard alphabet, with padding), which
// the opening handshake's key and accept values are written in. Written here
// because Boost has base64 only in detail namespaces.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace zumavo_sdk {

std::string base64_encode(std::span<const std::byte> bytes);

}  // namespace zumavo_sdk
