// The frames a connection sends, in the order they go out: one write at a
// time, control frames (close, then pong, then ping) before a waiting text,
// nothing after a close frame. Plain: the owner writes what start_next()
// hands out.
#pragma once

#include "websocket/client_frame_writer.hpp"
#include "websocket/mask_key_source.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace zumavo_sdk {

enum class WriteKind { control, close, text };

struct PendingWrite {
    WriteKind kind;
    std::span<const std::byte> bytes;  // valid until written()
};

class WriteQueue {
public:
    // Queues a ping, pong or close frame ahead of any waiting text. Each kind
    // waits in its own slot, and a newer one replaces only one of its kind
    // still waiting: only the latest ping needs an answer, and the latest pong
    // answers the service's latest ping, so our ping never displaces the
    // pong a service may be waiting for. A waiting pong goes before a waiting
    // ping. A close frame drops the waiting ping, pong and text (the text's
    // done(false) is called) and goes next; nothing is queued after it.
    void push_control(FrameOpcode opcode, std::span<const std::byte> payload);

    // Queues one text message; done(ok) is called once it is written or
    // dropped. False, and done is not kept, when another text is waiting or
    // being written or a close frame is queued.
    bool push_text(std::span<const std::byte> payload, std::function<void(bool)> done);

    // The next frame to write, or nullopt while a write is in flight or nothing waits.
    std::optional<PendingWrite> start_next();

    // The write in flight finished; what it was. A text's done(ok) is called.
    WriteKind written(bool ok);

    // The link has ended: a text not started will not be, and its done(false)
    // is called now rather than never.
    void drop_waiting_text();


private:
    MaskKeySource mask_keys_;
    std::optional<WriteKind> in_flight_;

    // A control frame waiting, masked and framed; size 0: none.
    struct ControlSlot {
        std::array<std::byte, max_client_control_frame> bytes{};
        std::size_t size = 0;
    };
    ControlSlot close_waiting_;
    ControlSlot pong_waiting_;
    ControlSlot ping_waiting_;
    std::array<std::byte, max_client_control_frame> control_in_flight_{};
    bool close_queued_ = false;

    std::vector<std::byte> text_frame_;  // alive until written
    std::function<void(bool)> text_done_;
    bool text_waiting_ = false;
};

}  // namespace zumavo_sdk
