/*
 * Frames each outgoing message with a fresh mask key and hands the frames out one at a time. The
 * owner alternates start_next() and written(); in_flight_ blocks a second write until the first is
 * reported. Control frames wait in a single slot, a text in text_frame_ until its write ends.
 */
#include "link/write_queue.hpp"

#include <algorithm>
#include <utility>

namespace zumavo_sdk {

void WriteQueue::push_control(FrameOpcode opcode, std::span<const std::byte> payload) {
    if (close_queued_) return;
    const bool is_close = opcode == FrameOpcode::close;
    if (is_close) {
        // Set before the drop, so a done callback that calls push_text() at once is refused.
        close_queued_ = true;
        drop_waiting_text();
    }
    control_waiting_size_ = write_client_frame(opcode, payload, mask_keys_.next(), control_waiting_);
    control_waiting_is_close_ = is_close;
}

bool WriteQueue::push_text(std::span<const std::byte> payload, std::function<void(bool)> done) {
    // A text in flight is still read from text_frame_, so resizing it for another would pull the
    // bytes from under the write.
    if (close_queued_ || text_waiting_ || in_flight_ == WriteKind::text) return false;
    text_frame_.resize(client_frame_size(payload.size()));
    write_client_frame(FrameOpcode::text, payload, mask_keys_.next(), text_frame_);
    text_done_ = std::move(done);
    text_waiting_ = true;
    return true;
}

void WriteQueue::drop_waiting_text() {
    // A text already in flight is not waiting: it keeps its callback, which written() calls.
    if (!text_waiting_) return;
    text_waiting_ = false;
    if (auto done = std::exchange(text_done_, nullptr)) done(false);
}

std::optional<PendingWrite> WriteQueue::start_next() {
    if (in_flight_) return std::nullopt;
    if (control_waiting_size_ > 0) {
        // Copied out of the waiting slot, so that a newer control frame can wait meanwhile.
        const std::size_t size = std::exchange(control_waiting_size_, 0);
        std::copy_n(control_waiting_.begin(), size, control_in_flight_.begin());
        in_flight_ = control_waiting_is_close_ ? WriteKind::close : WriteKind::control;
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
    // Cleared before done runs, and done is moved out first, so the callback may push the next
    // text without losing its new callback.
    in_flight_.reset();
    if (kind == WriteKind::text) {
        if (auto done = std::exchange(text_done_, nullptr)) done(ok);
    }
    return kind;
}

}  // namespace zumavo_sdk
