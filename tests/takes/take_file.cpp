/*
 * Builds a whole .npy take in memory, so that tests can spoil its bytes before they reach the
 * disk. take_bytes joins prefix, padded header and packed frames; write_file stores such a string
 * unchanged.
 */
#include "take_file.hpp"

#include <cstdint>
#include <cstring>
#include <fstream>

namespace takes_test {
namespace {

template <typename T>
void append(std::string& out, T value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);  // little-endian, as the file is
    out.append(bytes, sizeof value);
}

}  // namespace

std::string take_bytes(const std::vector<TakeFrame>& frames) {
    std::string header =
        "{'descr': [('trans', '<f4', (3,)), ('root_quat_xyzw', '<f4', (4,)), ('joint_quats', '<f4', "
        "(23, 4)), ('sequence', '<u4'), ('timestamp_ms', '<u8'), ('arrival_s', '<f8')], "
        "'fortran_order': False, 'shape': (" +
        std::to_string(frames.size()) + ",), }";
    // numpy pads the header with spaces and a newline to a multiple of 64.
    while ((10 + header.size() + 1) % 64 != 0) header += ' ';
    header += '\n';
    std::string out = "\x93NUMPY";
    out += '\x01';
    out += '\x00';
    // The length counts padding and newline: for 3 frames, 210 characters grow to 246 and the data
    // starts at byte 256.
    append(out, static_cast<std::uint16_t>(header.size()));
    out += header;
    std::uint32_t sequence = 1;
    for (const TakeFrame& f : frames) {
        for (float v : f.trans) append(out, v);
        for (float v : f.root) append(out, v);
        for (const auto& q : f.joints)
            for (float v : q) append(out, v);
        // The increment precedes the timestamp, so the first frame has sequence 1 and a timestamp
        // ending in 2.
        append(out, sequence++);
        append(out, static_cast<std::uint64_t>(1'700'000'000'000 + sequence));
        append(out, f.arrival_s);
    }
    return out;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    // Text mode on Windows would turn each 0x0A byte into two.
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace takes_test
