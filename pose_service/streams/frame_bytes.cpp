#include "streams/frame_bytes.hpp"

#include "wire/websocket_frame.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace pose_service {

std::array<std::byte, frame_header_size> pose_frame_header() noexcept {
    static_assert(wire::extended_length_size(wire::frame_size) == 2);
    return {std::byte{wire::fin_bit | static_cast<std::uint8_t>(wire::FrameOpcode::binary)},
            std::byte{wire::length_16_follows}, std::byte{wire::frame_size >> 8},
            std::byte{wire::frame_size & 0xff}};
}

void fill_shared(const QuatMsg& msg, SharedFrame& out) noexcept {
    wire::FrameBytes bytes;
    wire::encode_frame(msg, bytes);
    const auto header = pose_frame_header();
    std::copy(header.begin(), header.end(), out.begin());
    std::copy_n(bytes.begin(), wire::sequence_offset, out.begin() + frame_header_size);
}

void fill_own_bytes(std::uint32_t sequence, std::uint64_t timestamp_ms, OwnFrameBytes& out) noexcept {
    // Little-endian on the wire, whatever the host.
    for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<std::byte>(sequence >> (8 * i));
    for (std::size_t i = 0; i < 8; ++i) out[4 + i] = static_cast<std::byte>(timestamp_ms >> (8 * i));
}

namespace {
// Written before the threads start, read by them: atomic only so that no
// ordering has to be argued.
std::atomic<std::int64_t> stamp_shift_ms{0};
}  // namespace

std::uint64_t wall_clock_ms() noexcept {
    const auto now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return static_cast<std::uint64_t>(now_ms + stamp_shift_ms.load(std::memory_order_relaxed));
}

void set_stamp_shift_ms(std::int64_t shift_ms) noexcept { stamp_shift_ms.store(shift_ms, std::memory_order_relaxed); }

}  // namespace pose_service
