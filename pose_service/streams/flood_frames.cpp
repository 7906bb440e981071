/*
 * Builds a run of consecutive pose frames, each behind the same ready-made header, in one
 * contiguous buffer that a single write can send. For each frame make calls make_frame, which
 * leaves the encoded result in frame_bytes_, and copies it into its slot in bytes_.
 */
#include "streams/flood_frames.hpp"

#include "streams/frame_bytes.hpp"

#include <algorithm>
#include <array>
#include <chrono>

namespace pose_service {

namespace {

// The flood's batches, like paced frames, bypass the WebSocket's own framing.
const std::array<std::byte, frame_header_size> flood_frame_header = pose_frame_header();

}  // namespace

boost::asio::const_buffer FloodFrames::make(const Performance& performance, const Performer& performer,
                                            const takes::ReplayTake* take, std::uint64_t first, std::uint64_t count) {
    constexpr std::size_t frame_bytes = flood_frame_header.size() + wire::frame_size;
    bytes_.resize(count * frame_bytes);
    for (std::uint64_t i = 0; i < count; ++i) {
        make_frame(performance, performer, take, first + i);
        auto* out = bytes_.data() + i * frame_bytes;
        std::copy(flood_frame_header.begin(), flood_frame_header.end(), out);
        std::copy(frame_bytes_.begin(), frame_bytes_.end(), out + flood_frame_header.size());
    }
    // The buffer only points into bytes_, so the next make must wait until the write using this
    // one has finished.
    return boost::asio::buffer(bytes_);
}

void FloodFrames::make_frame(const Performance& performance, const Performer& performer,
                             const takes::ReplayTake* take, std::uint64_t index) {
    if (take) {
        frame_ = take->frame(index);
    } else {
        performance.walk_pose(performer, std::chrono::steady_clock::now(), frame_);
    }
    // Set after the pose, because a take's frame replaces all of frame_. Index 0 gets sequence 1.
    wire::set_frame_sequence(frame_, static_cast<std::uint32_t>(index + 1));
    frame_.timestamp_ms = wall_clock_ms();
    wire::encode_frame(frame_, frame_bytes_);
}

}  // namespace pose_service
