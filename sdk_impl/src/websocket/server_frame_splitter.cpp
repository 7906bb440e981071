/*
 * Parses the frame at the front of a byte range, keeping no state between calls. After incomplete,
 * the caller passes the same bytes again with more behind them; after a frame, it skips
 * result.size bytes to reach the next one.
 */
#include "websocket/server_frame_splitter.hpp"

#include <cstdint>

namespace zumavo_sdk {

namespace {

using wire::fin_bit;
using wire::length_16_follows;
using wire::length_64_follows;
using wire::length_bits;
using wire::mask_bit;
using wire::opcode_bits;
using wire::read_big_endian;
using wire::reserved_bits;

// Values 3 to 7 and 11 to 15 are the ones that fall through to false.
bool is_defined(std::uint8_t opcode) noexcept {
    switch (static_cast<FrameOpcode>(opcode)) {
        case FrameOpcode::continuation:
        case FrameOpcode::text:
        case FrameOpcode::binary:
        case FrameOpcode::close:
        case FrameOpcode::ping:
        case FrameOpcode::pong:
            return true;
    }
    return false;
}

bool is_control(std::uint8_t opcode) noexcept { return (opcode & wire::control_opcode_bit) != 0; }

SplitResult failed(SplitStatus status) noexcept { return SplitResult{status, {}, 0, ProtocolViolation::none}; }

SplitResult violates(ProtocolViolation violation) noexcept {
    return SplitResult{SplitStatus::protocol_error, {}, 0, violation};
}

}  // namespace

SplitResult split_server_frame(std::span<const std::byte> bytes, std::size_t max_payload) noexcept {
    if (bytes.size() < 2) return failed(SplitStatus::incomplete);
    const auto first = std::to_integer<std::uint8_t>(bytes[0]);
    const auto second = std::to_integer<std::uint8_t>(bytes[1]);
    const std::uint8_t opcode = first & opcode_bits;
    const bool fin = (first & fin_bit) != 0;
    const std::uint8_t short_length = second & length_bits;

    // These checks need only the first two bytes, so a broken frame is reported without waiting
    // for the rest.
    if ((first & reserved_bits) != 0) return violates(ProtocolViolation::reserved_bits);
    if ((second & mask_bit) != 0) return violates(ProtocolViolation::masked_frame);
    if (!is_defined(opcode)) return violates(ProtocolViolation::undefined_opcode);
    if (is_control(opcode)) {
        if (!fin) return violates(ProtocolViolation::fragmented_control_frame);
        // The 7-bit field is enough: the markers 126 and 127 also exceed 125, so no control frame
        // gets as far as the extended length.
        if (short_length > max_control_payload) return violates(ProtocolViolation::control_frame_too_long);
    }

    std::size_t header = 2;
    std::uint64_t length = short_length;
    if (short_length == length_16_follows || short_length == length_64_follows) {
        const std::size_t extended = short_length == length_16_follows ? 2 : 8;
        if (bytes.size() < header + extended) return failed(SplitStatus::incomplete);
        // For a 300-byte payload the field holds 126 and the next bytes are 0x01 0x2C, giving
        // length 300 and a header of 4 bytes.
        length = read_big_endian(bytes.data() + header, extended);
        header += extended;
        // Tested before the size limit, which would otherwise report such a length as
        // frame_too_large.
        if (extended == 8 && (length >> 63) != 0) return violates(ProtocolViolation::length_top_bit);
    }
    // Compared while still 64 bits wide; the narrowing below then loses nothing, since max_payload
    // is itself a size_t.
    if (length > max_payload) return violates(ProtocolViolation::frame_too_large);
    const auto payload_size = static_cast<std::size_t>(length);
    // header never exceeds bytes.size() here, so the subtraction cannot wrap.
    if (bytes.size() - header < payload_size) return failed(SplitStatus::incomplete);

    SplitResult result;
    result.status = SplitStatus::frame;
    result.frame.fin = fin;
    result.frame.opcode = static_cast<FrameOpcode>(opcode);
    result.frame.payload = bytes.subspan(header, payload_size);
    result.size = header + payload_size;
    return result;
}

}  // namespace zumavo_sdk
