/*
 * Joins data frames into whole messages, with in_message_ recording whether a fragmented one is
 * still open between calls.
 */
#include "websocket/message_assembler.hpp"

namespace zumavo_sdk {

MessageAssembler::Result MessageAssembler::add(const ServerFrame& frame) {
    const bool continuation = frame.opcode == FrameOpcode::continuation;
    // One comparison finds both order errors: a continuation needs an open message, and a text or
    // binary frame needs none.
    if (continuation != in_message_) {
        return {Status::protocol_error, false, {},
                continuation ? ProtocolViolation::continuation_without_start
                             : ProtocolViolation::message_inside_message};
    }

    if (!continuation) {
        const bool binary = frame.opcode == FrameOpcode::binary;
        if (frame.fin) return {Status::message, binary, frame.payload, ProtocolViolation::none};
        // The first fragmented message grows the buffer once to the limit.
        if (fragments_.capacity() < max_message_) fragments_.reserve(max_message_);
        // The room computed for later fragments relies on this first one being no longer than
        // max_message_.
        fragments_.assign(frame.payload.begin(), frame.payload.end());
        binary_ = binary;
        in_message_ = true;
        return {Status::partial, false, {}, ProtocolViolation::none};
    }

    // With a limit of 1000 and 900 bytes held, 100 more fit and 101 do not.
    if (frame.payload.size() > max_message_ - fragments_.size()) {
        in_message_ = false;
        return {Status::protocol_error, false, {}, ProtocolViolation::message_too_large};
    }
    fragments_.insert(fragments_.end(), frame.payload.begin(), frame.payload.end());
    if (!frame.fin) return {Status::partial, false, {}, ProtocolViolation::none};
    // fragments_ keeps its bytes because the result points into them.
    in_message_ = false;
    return {Status::message, binary_, fragments_, ProtocolViolation::none};
}

}  // namespace zumavo_sdk
