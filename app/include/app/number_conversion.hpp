// Base-10 conversions of option values with fixed widths on every platform.
//
// Written by hand on purpose: the standard library's conversions differ in
// width (unsigned long is 32 bits on Windows, 64 elsewhere) and in the text of
// their exceptions between implementations, and the client's messages and
// limits must be the same everywhere.
#pragma once

#include <cstdint>
#include <string_view>

namespace app {

// Each follows strtoul/strtol/strtoll in the classic locale: leading white
// space skipped, one optional sign, decimal digits up to the first other
// character (the rest is ignored), no base prefix. No digit throws
// std::invalid_argument, a value outside the target std::out_of_range.

// Magnitude up to 4294967295; a minus sign negates modulo 2^32.
// Messages: "invalid stoul argument", "stoul argument out of range".
std::uint32_t to_port_number(std::string_view text);

// -2147483648 to 2147483647. Messages: "invalid stoi argument", "stoi argument out of range".
std::int32_t to_seconds_number(std::string_view text);

// The signed 64-bit range. Messages: "invalid stoll argument", "stoll argument out of range".
std::int64_t to_uid_number(std::string_view text);

}  // namespace app
