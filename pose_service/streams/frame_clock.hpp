// One clock for every paced connection. It wakes when the earliest frame is
// due, and every connection whose frame is due by then writes it, with any
// others it owes, in one call. The bytes a uid's connections share (the
// WebSocket header and the pose) are built once per wake for each uid and
// moment of the walk, or once per frame of a take at start; a connection adds
// only its own sequence number and timestamp. With one rate for all, walking
// connections share every wake.
//
// Runs on the streams thread, as the sessions it serves.
#pragma once

#include "motion/performance.hpp"
#include "service_threads.hpp"
#include "streams/frame_bytes.hpp"
#include "streams/wake_poses.hpp"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <span>
#include <vector>

namespace pose_service {

class FrameClock;

// A connection the clock serves.
class PacedConnection {
public:
    using Clock = std::chrono::steady_clock;

    // When its next frame is due.
    virtual Clock::time_point next_due() const noexcept = 0;
    // Writes (or skips) what is due by clock.now(), and moves next_due() on.
    virtual void write_due(FrameClock& clock) = 0;

protected:
    ~PacedConnection() = default;

private:
    friend class FrameClock;
    std::size_t clock_slot_ = std::numeric_limits<std::size_t>::max();
};

class FrameClock {
public:
    using Clock = std::chrono::steady_clock;

    FrameClock(ServiceThreads& threads, double rate_hz, const Performance& performance);

    // Serves a connection from now on, from its next_due(); none twice.
    void add(PacedConnection& connection);
    void remove(PacedConnection& connection) noexcept;
    bool serves(const PacedConnection& connection) const noexcept {
        return connection.clock_slot_ != std::numeric_limits<std::size_t>::max();
    }

    // The time between frames of the walk (and the take's loop gap where it has none).
    Clock::duration period() const noexcept { return period_; }
    const Performance& performance() const noexcept { return performance_; }
    // A new connection's first frame: the walk's next moment, or now for a take.
    Clock::time_point first_due(Clock::time_point now, const takes::ReplayTake* take) const noexcept;

    // While serving: the moment of this wake, and the wall clock then.
    Clock::time_point now() const noexcept { return now_; }
    std::uint64_t wall_clock_ms() const noexcept { return wall_clock_ms_; }
    // The shared bytes of a uid's walk at one of its moments (a multiple of
    // the period after the walk's start), built once per wake for all the
    // uid's connections.
    const SharedFrame& walk_frame(std::int64_t uid, const Performer& performer, Clock::time_point moment);
    // The shared bytes of a take's frames, built at start.
    std::span<const SharedFrame> take_frames(const takes::ReplayTake& take) const noexcept;

private:
    void arm();
    void on_wake(boost::system::error_code ec, Clock::time_point armed);

    ServiceThreads& threads_;
    boost::asio::steady_timer timer_;
    Clock::duration period_;
    const Performance& performance_;
    std::map<const takes::ReplayTake*, std::vector<SharedFrame>> take_frames_;
    WakePoses wake_poses_;

    std::vector<PacedConnection*> connections_;
    Clock::time_point armed_for_ = Clock::time_point::max();
    Clock::time_point now_{};
    std::uint64_t wall_clock_ms_ = 0;
    bool serving_ = false;
    bool removed_while_serving_ = false;
};

}  // namespace pose_service
