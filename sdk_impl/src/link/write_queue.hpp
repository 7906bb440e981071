// The frames a connection sends, in the order they go out: one write at a
// time, a control frame (ping, pong, close) before a waiting text, nothing
// after a close frame. Plain: the owner writes what start_next() hands out.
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
    // Queues a ping, pong or close frame ahead of any waiting text. A newer one
    // replaces a control frame still waiting (only the latest ping needs an
    // answer). A close frame drops a waiting text, whose done(false) is called;
    // nothing is queued after a close frame.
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

    std::array<std::byte, max_client_control_frame> control_waiting_{};
    std::size_t control_waiting_size_ = 0;  // 0: none waiting
    bool control_waiting_is_close_ = false;
    std::array<std::byte, max_client_control_frame> control_in_flight_{};
    bool close_queued_ = false;

    std::vector<std::byte> text_frame_;  // alive until written
    std::function<void(bool)> text_done_;
    bool text_waiting_ = false;
};

}  // namespace zumavo_sdk
