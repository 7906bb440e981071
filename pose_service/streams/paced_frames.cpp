#include "streams/paced_frames.hpp"

#include "timeouts.hpp"

#include <algorithm>

namespace pose_service {

namespace net = boost::asio;

namespace {

constexpr double send_buffer_seconds = 0.25;
constexpr double min_send_buffer = 64 * 1024;
constexpr double max_send_buffer = 4 * 1024 * 1024;

}  // namespace

int PacedFrames::send_buffer_bytes(double rate_hz) noexcept {
    const double frame_bytes = frame_header_size + wire::frame_size;
    return static_cast<int>(std::clamp(rate_hz * frame_bytes * send_buffer_seconds, min_send_buffer, max_send_buffer));
}

void PacedFrames::start_once(const FrameClock& clock, std::int64_t uid, const Performer& performer,
                             const takes::ReplayTake* take) {
    if (started_) return;
    started_ = true;
    uid_ = uid;
    performer_ = performer;
    take_ = take;
    if (take_) take_frames_ = clock.take_frames(*take_);
    next_due_ = clock.first_due(Clock::now(), take_);
}

PacedFrames::Due PacedFrames::collect(FrameClock& clock, std::uint64_t allowed, std::uint64_t sent) {
    const Clock::time_point now = clock.now();
    const Clock::duration period = clock.period();
    if (now - next_due_ > catch_up_limit) {
        next_due_ = take_ ? now : clock.first_due(now - period + Clock::duration{1}, nullptr);
    }
    allowed = std::min<std::uint64_t>(allowed, max_frames_per_write);
    std::uint64_t skipped = 0;
    std::size_t due = 0;
    while (next_due_ <= now) {
        if (due == allowed) {
            if (!take_) {  // the rest of the walk's missed moments at once
                const auto behind = static_cast<std::uint64_t>((now - next_due_) / period) + 1;
                skipped += behind;
                due_frames_ += behind;
                next_due_ += static_cast<Clock::duration::rep>(behind) * period;
                break;
            }
            ++skipped;
        } else {
            const SharedFrame& shared =
                take_ ? take_frames_[due_frames_ % take_frames_.size()] : clock.walk_frame(uid_, performer_, next_due_);
            fill_own_bytes(static_cast<std::uint32_t>(sent + due + 1), clock.wall_clock_ms(), own_bytes_[due]);
            buffers_[2 * due] = net::buffer(shared);
            buffers_[2 * due + 1] = net::buffer(own_bytes_[due]);
            ++due;
        }
        next_due_ += take_ ? take_->gap_after(due_frames_, period) : period;
        ++due_frames_;
    }
    return {std::span<const net::const_buffer>{buffers_.data(), 2 * due}, due, skipped};
}

}  // namespace pose_service
