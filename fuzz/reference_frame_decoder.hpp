// A plain RFC 6455 reader of a server's frames, one byte at a time, written
// apart from the library's splitter and assembler so that the fuzz target can
// hold the two against each other. Slow and simple on purpose.
//
// When it decides, which is also when a reader of whole frames can:
// - once a frame's first two bytes are in: reserved bits, the mask bit, an
//   undefined opcode, a fragmented control frame or one above 125 bytes;
// - once its length is in: a 64-bit length with the top bit set, a payload
//   above the limit;
// - once the frame is complete: a continuation without a start, a new message
//   inside a fragmented one, fragments together above the limit.
#pragma once

#include "server_stream_event.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

class ReferenceFrameDecoder {
public:
    // max_message: the largest payload of one frame and of one whole message.
    explicit ReferenceFrameDecoder(std::uint64_t max_message) : max_message_(max_message) {}

    // Takes the next byte of the stream; ignored after an error.
    void feed(std::byte byte);

    const std::vector<StreamEvent>& events() const noexcept { return events_; }

private:
    enum class State { first_byte, second_byte, extended_length, payload, failed };

    void header_complete();
    void frame_complete();
    void fail(StreamEvent::Kind kind);

    const std::uint64_t max_message_;
    std::vector<StreamEvent> events_;
    State state_ = State::first_byte;

    // The frame being read.
    bool fin_ = false;
    bool reserved_bits_ = false;
    std::uint8_t opcode_ = 0;
    std::size_t length_bytes_left_ = 0;
    std::uint64_t length_ = 0;
    std::vector<std::byte> payload_;

    // The fragmented message being gathered.
    bool in_message_ = false;
    bool message_is_binary_ = false;
    std::vector<std::byte> message_;
};

}  // namespace fuzz
