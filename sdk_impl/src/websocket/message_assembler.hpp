// Turns the service's data frames into whole messages. An unfragmented message
// is passed on as its frame's payload, without a copy; the fragments of a
// fragmented one are gathered into one buffer that is reused for every such message.
#pragma once

#include "websocket/server_frame_splitter.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace zumavo_sdk {

class MessageAssembler {
public:
    // max_message: the largest whole message; beyond it the connection must end.
    explicit MessageAssembler(std::size_t max_message) noexcept : max_message_(max_message) {}

    enum class Status {
        message,         // bytes hold one whole message
        partial,         // a fragment was kept; more must follow
        protocol_error,  // frames out of order, or fragments above the limit: violation says which
    };

    struct Result {
        Status status = Status::partial;
        bool binary = false;               // for Status::message
        std::span<const std::byte> bytes;  // for Status::message; valid until the next add()
        ProtocolViolation violation = ProtocolViolation::none;  // for protocol_error
    };

    // frame: a data frame (continuation, text or binary); control frames may
    // come between fragments and do not pass through here.
    Result add(const ServerFrame& frame);

private:
    const std::size_t max_message_;
    std::vector<std::byte> fragments_;  // the fragmented message so far; capacity kept
    bool in_message_ = false;
    bool binary_ = false;
};

}  // namespace zumavo_sdk
