/*
 * Turns each frame's stamp and arrival time into two latencies and a gap count, then publishes its
 * progress through count_ for other threads to poll.
 */
#include "latency_recorder.hpp"

#include "clocks.hpp"

namespace bench {

LatencyRecorder::LatencyRecorder(std::uint32_t expected_frames) : expected_(expected_frames) {
    from_scheduled_.reserve(expected_frames);
    from_write_.reserve(expected_frames);
}

void LatencyRecorder::record(const FrameStamp& stamp, std::int64_t arrival_ns) noexcept {
    const std::uint32_t index = count_.load(std::memory_order_relaxed);
    // Extra frames are dropped, which keeps the vectors within their reserve.
    if (index >= expected_) return;
    if (index == 0) {
        first_cpu_ns_ = thread_cpu_ns();
        first_arrival_ns_ = arrival_ns;
    }
    if (stamp.sequence != next_sequence_) {
        // Expecting 5 and getting 8 adds 3; a repeated or late frame adds 1.
        gaps_ += stamp.sequence > next_sequence_ ? stamp.sequence - next_sequence_ : 1;
    }
    next_sequence_ = stamp.sequence + 1;
    from_scheduled_.push_back(arrival_ns - stamp.scheduled_ns);  // within the reserve
    from_write_.push_back(arrival_ns - stamp.write_ns);
    if (index + 1 == expected_) {
        last_cpu_ns_ = thread_cpu_ns();
        last_arrival_ns_ = arrival_ns;
    }
    // Stored last, so a thread that sees this count also sees the samples behind it.
    count_.store(index + 1, std::memory_order_release);
}

std::uint64_t LatencyRecorder::sequence_gaps() const noexcept {
    return gaps_ + (expected_ - count());
}

}  // namespace bench
