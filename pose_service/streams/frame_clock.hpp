// One clock for every paced connection. It wakes when the earliest frame is
// due, and every connection whose frame is due by then writes it, with any
// others it owes, in one call. The bytes all connections share (the WebSocket
// header and the pose) are built once per moment of the walk, or once per
// frame of a take at start; a connection adds only its own sequence number
// and timestamp. With one rate for all, walking connections share every wake.
//
// Runs on the streams thread, as the sessions it serves.
#pragma once

#include "motion/performance.hpp"
#include "service_threads.hpp"
#include "streams/frame_bytes.hpp"

#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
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
    Clock::time_point first_due(Clock::time_point now) const noexcept;

    // While serving: the moment of this wake, and the wall clock then.
    Clock::time_point now() const noexcept { return now_; }
    std::uint64_t wall_clock_ms() const noexcept { return wall_clock_ms_; }
    // The shared bytes of the walk at one of its moments (a multiple of the
    // period after the walk's start), built once for every connection.
    const SharedFrame& walk_frame(Clock::time_point moment);
    // The shared bytes of the take's k-th frame, looping.
    const SharedFrame& take_frame(std::uint64_t k) const noexcept {
        return take_frames_[k % take_frames_.size()];
    }

private:
    void arm();
    void on_wake(boost::system::error_code ec, Clock::time_point armed);

    ServiceThreads& threads_;
    boost::asio::steady_timer timer_;
    Clock::duration period_;
    const Performance& performance_;
    std::vector<SharedFrame> take_frames_;
    // The walk's last few moments: a late wake gathers several per connection.
    struct WalkMoment {
        Clock::time_point moment = Clock::time_point::min();
        SharedFrame bytes{};
    };
    std::array<WalkMoment, 8> walk_moments_{};
    std::size_t next_walk_slot_ = 0;

    std::vector<PacedConnection*> connections_;
    Clock::time_point armed_for_ = Clock::time_point::max();
    Clock::time_point now_{};
    std::uint64_t wall_clock_ms_ = 0;
    bool serving_ = false;
    bool removed_while_serving_ = false;
};

}  // namespace pose_service
