// Collects one latency run on the receiving thread without allocating:
// arrival minus scheduled time, arrival minus write time, sequence gaps, and
// the receiving thread's CPU time between the first and the last frame.
#pragma once

#include "wire_frames.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

class LatencyRecorder {
public:
    explicit LatencyRecorder(std::uint32_t expected_frames);

    // On the receiving thread only.
    void record(const FrameStamp& stamp, std::int64_t arrival_ns) noexcept;

    // Any thread.
    bool complete() const noexcept { return count_.load(std::memory_order_acquire) >= expected_; }
    std::uint32_t count() const noexcept { return count_.load(std::memory_order_acquire); }

    // After the receiving thread has stopped.
    const std::vector<std::int64_t>& from_scheduled_ns() const noexcept { return from_scheduled_; }
    const std::vector<std::int64_t>& from_write_ns() const noexcept { return from_write_; }
    // Frames skipped or repeated in the sequence, plus frames that never came.
    std::uint64_t sequence_gaps() const noexcept;
    std::int64_t receiver_cpu_ns() const noexcept { return last_cpu_ns_ - first_cpu_ns_; }
    std::int64_t wall_ns() const noexcept { return last_arrival_ns_ - first_arrival_ns_; }

private:
    const std::uint32_t expected_;
    std::vector<std::int64_t> from_scheduled_;
    std::vector<std::int64_t> from_write_;
    std::atomic<std::uint32_t> count_{0};
    std::uint32_t next_sequence_ = 0;
    std::uint64_t gaps_ = 0;
    std::int64_t first_cpu_ns_ = 0;
    std::int64_t last_cpu_ns_ = 0;
    std::int64_t first_arrival_ns_ = 0;
    std::int64_t last_arrival_ns_ = 0;
};

}  // namespace bench
