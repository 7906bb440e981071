// A paced connection's part of the frame clock: its schedule and the frames
// it owes at each wake. The schedule is absolute: frames are due at the walk's
// moments (or after the take's gaps), whenever the clock gets to them, so a
// late wake pushes no later frame back; the frames due meanwhile go gathered
// in one write (up to max_frames_per_write), and the rest are skipped.
#pragma once

#include "streams/frame_bytes.hpp"
#include "streams/frame_clock.hpp"

#include <boost/asio/buffer.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace pose_service {

class PacedFrames {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t max_frames_per_write = 8;

    // The send buffer for a paced connection at rate_hz: about a quarter
    // second of frames, so that a reader that falls behind gets frames
    // skipped within a fraction of a second, not seconds of stale ones from a
    // buffer the system grows on its own.
    static int send_buffer_bytes(double rate_hz) noexcept;

    Clock::time_point next_due() const noexcept { return next_due_; }
    // The first time only: the schedule starts at the clock's next moment,
    // for uid's performer, or from the start of take (null: the walk).
    void start_once(const FrameClock& clock, std::int64_t uid, const Performer& performer,
                    const takes::ReplayTake* take);

    struct Due {
        std::span<const boost::asio::const_buffer> buffers;  // the frames to write, whole
        std::uint64_t frames = 0;                             // how many frames they are
        std::uint64_t skipped = 0;                            // due, but beyond what may go now
    };
    // At a wake of the clock: moves the schedule past clock.now(), gathering
    // up to `allowed` of the frames then due, numbered on from `sent`.
    Due collect(FrameClock& clock, std::uint64_t allowed, std::uint64_t sent);

private:
    std::int64_t uid_ = 0;
    Performer performer_{};
    const takes::ReplayTake* take_ = nullptr;
    std::span<const SharedFrame> take_frames_;
    Clock::time_point next_due_{};
    std::uint64_t due_frames_ = 0;  // frames that fell due, sent or skipped: a take's position
    bool started_ = false;
    // Each frame's own sequence number and timestamp, written with the shared bytes.
    std::array<OwnFrameBytes, max_frames_per_write> own_bytes_{};
    std::array<boost::asio::const_buffer, 2 * max_frames_per_write> buffers_{};
};

}  // namespace pose_service
