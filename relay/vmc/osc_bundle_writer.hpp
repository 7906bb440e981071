// Writes one OSC 1.0 bundle (timetag 1: immediately) into a caller's fixed
// buffer. Hand-written rather than liblo: the few message shapes VMC needs
// are a page of code, and this writes them with no allocation at all, which
// the per-frame path requires; liblo builds each message on the heap.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace relay {

class OscBundleWriter {
public:
    // Starts the bundle at the front of buffer; it must hold at least 16 bytes.
    explicit OscBundleWriter(std::span<std::byte> buffer) noexcept;

    // Each adds one message as a bundle element; false, with nothing written,
    // when it does not fit in what is left of the buffer.
    bool add_int(std::string_view address, std::int32_t value) noexcept;
    bool add_float(std::string_view address, float value) noexcept;
    // Typetag ",sfffffff": name, position x y z, rotation x y z w.
    bool add_transform(std::string_view address, std::string_view name,
                       const std::array<float, 3>& position, const std::array<float, 4>& rotation) noexcept;

    std::size_t size() const noexcept { return used_; }
    std::span<const std::byte> bytes() const noexcept { return buffer_.first(used_); }

private:
    std::span<std::byte> buffer_;
    std::size_t used_ = 0;
};

// The size of s as an OSC string: its bytes and a NUL, padded to four.
constexpr std::size_t osc_string_size(std::string_view s) noexcept { return (s.size() + 4) & ~std::size_t{3}; }

}  // namespace relay
