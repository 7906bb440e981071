/*
 * Turns a stream of bytes into a list of events through a small state machine. Each byte goes
 * through feed, which collects the two header bytes, an optional longer length and the payload;
 * header_complete then checks the length, and frame_complete reports a control frame or adds to
 * the current message. The first error is recorded as the last event, and later bytes change
 * nothing.
 */
#include "reference_frame_decoder.hpp"

namespace fuzz {

namespace {

bool is_control_opcode(std::uint8_t opcode) { return opcode >= 0x8; }

bool is_defined_opcode(std::uint8_t opcode) {
    return opcode <= 0x2 || (opcode >= 0x8 && opcode <= 0xA);
}

}  // namespace

void ReferenceFrameDecoder::feed(std::byte byte) {
    const auto value = std::to_integer<std::uint8_t>(byte);
    switch (state_) {
        case State::failed:
            return;
        case State::first_byte:
            fin_ = (value & 0x80) != 0;
            reserved_bits_ = (value & 0x70) != 0;
            opcode_ = value & 0x0F;
            state_ = State::second_byte;
            return;
        case State::second_byte: {
            const bool masked = (value & 0x80) != 0;
            const std::uint8_t short_length = value & 0x7F;
            // No extension was agreed, so no reserved bit may be set; a server
            // never masks; the undefined opcodes are reserved.
            if (reserved_bits_ || masked || !is_defined_opcode(opcode_)) {
                return fail(StreamEvent::Kind::protocol_error);
            }
            // Control frames: 125 bytes at most and never fragmented.
            if (is_control_opcode(opcode_) && (!fin_ || short_length > 125)) {
                return fail(StreamEvent::Kind::protocol_error);
            }
            length_ = short_length;
            length_bytes_left_ = short_length == 126 ? 2 : short_length == 127 ? 8 : 0;
            if (length_bytes_left_ > 0) {
                length_ = 0;
                state_ = State::extended_length;
                return;
            }
            return header_complete();
        }
        case State::extended_length:
            // Most significant byte first: 0x01 then 0x00 gives 1 * 256 + 0 = 256.
            length_ = (length_ << 8) | value;
            if (--length_bytes_left_ > 0) return;
            return header_complete();
        case State::payload:
            payload_.push_back(byte);
            // Only reached with a length above 0, since header_complete finishes empty frames
            // itself; with 0 the sizes would never match here.
            if (payload_.size() == length_) frame_complete();
            return;
    }
}

void ReferenceFrameDecoder::header_complete() {
    // The most significant bit of a 64-bit length must be 0.
    if ((length_ >> 63) != 0) return fail(StreamEvent::Kind::protocol_error);
    // Checked before any payload is stored, so payload_ never outgrows the limit.
    if (length_ > max_message_) return fail(StreamEvent::Kind::too_large);
    payload_.clear();
    if (length_ == 0) return frame_complete();
    state_ = State::payload;
}

void ReferenceFrameDecoder::frame_complete() {
    // Set before the checks below, because fail must have the last word on the state.
    state_ = State::first_byte;
    // Returns before the message fields are touched, so a ping between two fragments leaves the
    // gathered message intact.
    if (is_control_opcode(opcode_)) {
        events_.push_back({StreamEvent::Kind::control_frame, opcode_, payload_});
        return;
    }
    const bool continuation = opcode_ == 0x0;
    if (continuation != in_message_) return fail(StreamEvent::Kind::protocol_error);
    if (!continuation) {
        message_is_binary_ = opcode_ == 0x2;
        message_.clear();
    }
    // With a limit of 10, fragments of 6 and 5 bytes each pass header_complete but fail here at
    // 11.
    if (message_.size() + payload_.size() > max_message_) return fail(StreamEvent::Kind::too_large);
    message_.insert(message_.end(), payload_.begin(), payload_.end());
    in_message_ = !fin_;
    if (fin_) {
        const auto kind =
            message_is_binary_ ? StreamEvent::Kind::binary_message : StreamEvent::Kind::text_message;
        events_.push_back({kind, 0, message_});
    }
}

void ReferenceFrameDecoder::fail(StreamEvent::Kind kind) {
    events_.push_back({kind, 0, {}});
    state_ = State::failed;
}

}  // namespace fuzz
