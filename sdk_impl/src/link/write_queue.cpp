/*
 * Frames and masks outgoing payloads and hands them out so that one write is under way at a time.
 * The push functions park a finished frame, start_next() picks one and marks it in flight, and
 * written() must follow each write before the next can start.
 */
#include "link/write_queue.hpp"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace zumavo_sdk {

void WriteQueue::push_control(FrameOpcode opcode, std::span<const std::byte> payload) {
    if (close_queued_) return;
    ControlSlot* slot = &ping_waiting_;
    if (opcode == FrameOpcode::pong) slot = &pong_waiting_;
    if (opcode == FrameOpcode::close) {
        // Set before the text is dropped: its done(false) may call push_text() again, which must
        // then refuse. A text already in flight is left alone and finishes before the close frame.
        close_queued_ = true;
        pong_waiting_.size = 0;
        ping_waiting_.size = 0;
        drop_waiting_text();
        slot = &close_waiting_;
    }
    slot->size = write_client_frame(opcode, payload, mask_keys_.next(), slot->bytes);
}

bool WriteQueue::push_text(std::span<const std::byte> payload, std::function<void(bool)> done) {
    // A text in flight also refuses, because resizing text_frame_ could move the bytes being
    // written.
    if (close_queued_ || text_waiting_ || in_flight_ == WriteKind::text) return false;
    text_frame_.resize(client_frame_size(payload.size()));
    write_client_frame(FrameOpcode::text, payload, mask_keys_.next(), text_frame_);
    text_done_ = std::move(done);
    text_waiting_ = true;
    return true;
}

void WriteQueue::drop_waiting_text() {
    if (!text_waiting_) return;
    text_waiting_ = false;
    if (auto done = std::exchange(text_done_, nullptr)) done(false);
}

std::optional<PendingWrite> WriteQueue::start_next() {
    if (in_flight_) return std::nullopt;
    for (ControlSlot* slot : {&close_waiting_, &pong_waiting_, &ping_waiting_}) {
        if (slot->size == 0) continue;
        // Copied out of the waiting slot, so that a newer one of its kind can wait meanwhile.
        const std::size_t size = std::exchange(slot->size, 0);
        std::copy_n(slot->bytes.begin(), size, control_in_flight_.begin());
        in_flight_ = slot == &close_waiting_ ? WriteKind::close : WriteKind::control;
        return PendingWrite{*in_flight_, std::span{control_in_flight_}.first(size)};
    }
    if (text_waiting_) {
        text_waiting_ = false;
        in_flight_ = WriteKind::text;
        return PendingWrite{WriteKind::text, text_frame_};
    }
    return std::nullopt;
}

WriteKind WriteQueue::written(bool ok) {
    const WriteKind kind = in_flight_.value_or(WriteKind::control);
    // Cleared before done runs, so that the callback can queue the next text at once.
    in_flight_.reset();
    if (kind == WriteKind::text) {
        if (auto done = std::exchange(text_done_, nullptr)) done(ok);
    }
    return kind;
}

}  // namespace zumavo_sdk
