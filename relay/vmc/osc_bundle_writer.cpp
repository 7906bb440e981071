/*
 * Lays a bundle out directly in the caller's buffer, which must outlive the writer. The
 * constructor puts down the header; each added element is then a length word followed by address,
 * type tags and arguments. The add functions work out the whole size before touching the buffer
 * and advance used_ only after the last byte, so used_ marks the end of the last complete element.
 */
#include "vmc/osc_bundle_writer.hpp"

#include <bit>
#include <cstring>

namespace relay {
namespace {

// The length is given because a string_view made from the literal alone would stop before the NUL,
// which the format needs.
constexpr std::string_view bundle_tag{"#bundle\0", 8};
constexpr std::size_t header_size = 16;  // "#bundle\0" and the timetag

// OSC writes every number big-endian.
void put_u32(std::byte* at, std::uint32_t value) noexcept {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::byte>(value >> (24 - 8 * i));
}

std::byte* put_string(std::byte* at, std::string_view s) noexcept {
    const std::size_t size = osc_string_size(s);
    // Zeroing the padded size first supplies both terminator and padding: "Hips" takes 8 bytes,
    // ",i" takes 4.
    std::memset(at, 0, size);
    std::memcpy(at, s.data(), s.size());
    return at + size;
}

std::byte* put_float(std::byte* at, float value) noexcept {
    put_u32(at, std::bit_cast<std::uint32_t>(value));
    return at + 4;
}

}  // namespace

OscBundleWriter::OscBundleWriter(std::span<std::byte> buffer) noexcept : buffer_(buffer) {
    std::memcpy(buffer_.data(), bundle_tag.data(), bundle_tag.size());
    put_u32(buffer_.data() + 8, 0);
    put_u32(buffer_.data() + 12, 1);  // timetag 1: immediately
    used_ = header_size;
}

bool OscBundleWriter::add_int(std::string_view address, std::int32_t value) noexcept {
    // The two fours are the padded type tag and the value. The length word in front is not part of
    // the message size, hence the extra 4 in the test and in used_.
    const std::size_t message = osc_string_size(address) + 4 + 4;
    if (buffer_.size() - used_ < 4 + message) return false;
    std::byte* at = buffer_.data() + used_;
    put_u32(at, static_cast<std::uint32_t>(message));
    at = put_string(at + 4, address);
    at = put_string(at, ",i");
    put_u32(at, static_cast<std::uint32_t>(value));
    used_ += 4 + message;
    return true;
}

bool OscBundleWriter::add_float(std::string_view address, float value) noexcept {
    const std::size_t message = osc_string_size(address) + 4 + 4;
    if (buffer_.size() - used_ < 4 + message) return false;
    std::byte* at = buffer_.data() + used_;
    put_u32(at, static_cast<std::uint32_t>(message));
    at = put_string(at + 4, address);
    at = put_string(at, ",f");
    put_float(at, value);
    used_ += 4 + message;
    return true;
}

bool OscBundleWriter::add_transform(std::string_view address, std::string_view name,
                                    const std::array<float, 3>& position,
                                    const std::array<float, 4>& rotation) noexcept {
    constexpr std::string_view tags = ",sfffffff";
    // The nine tag characters pad to 12 bytes; with the name "Hips" (8) and seven floats (28) that
    // makes 48 besides the address.
    const std::size_t message = osc_string_size(address) + osc_string_size(tags) + osc_string_size(name) + 7 * 4;
    if (buffer_.size() - used_ < 4 + message) return false;
    std::byte* at = buffer_.data() + used_;
    put_u32(at, static_cast<std::uint32_t>(message));
    at = put_string(at + 4, address);
    at = put_string(at, tags);
    at = put_string(at, name);
    for (const float v : position) at = put_float(at, v);
    for (const float v : rotation) at = put_float(at, v);
    used_ += 4 + message;
    return true;
}

}  // namespace relay
