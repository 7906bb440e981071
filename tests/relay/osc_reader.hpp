// OSC bundles read back for the tests, strictly: sizes, padding, typetags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace relay_test {

struct OscMessage {
    std::string address;
    std::string tags;                // ",sfffffff"
    std::vector<std::string> strings;
    std::vector<float> floats;
    std::vector<std::int32_t> ints;
};

// Throws std::runtime_error saying what is malformed: a bundle's header or
// timetag (which must be 1), an element's size, a string without its NUL
// and zero padding, an unknown typetag.
std::vector<OscMessage> read_bundle(std::span<const std::byte> datagram);

}  // namespace relay_test
