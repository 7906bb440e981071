// What a reader of the service's byte stream makes of it, in order: whole
// messages, control frames and at most one final error. Both the library's
// splitter and assembler and the reference decoder are described this way, so
// that the fuzz target can compare the two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

namespace fuzz {

struct StreamEvent {
    enum class Kind { text_message, binary_message, control_frame, protocol_error, too_large };
    Kind kind = Kind::protocol_error;
    std::uint8_t opcode = 0;           // control_frame: 0x8, 0x9 or 0xA
    std::vector<std::byte> payload;    // a message's bytes or a control frame's payload

    friend bool operator==(const StreamEvent&, const StreamEvent&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const StreamEvent& event) {
    static constexpr const char* names[] = {"text message", "binary message", "control frame",
                                            "protocol error", "too large"};
    out << names[static_cast<int>(event.kind)];
    if (event.kind == StreamEvent::Kind::control_frame) out << " opcode " << int{event.opcode};
    return out << " (" << event.payload.size() << " bytes)";
}

}  // namespace fuzz
