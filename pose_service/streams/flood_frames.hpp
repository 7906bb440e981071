// Under --flood: frames back to back, framed here as whole WebSocket frames
// and handed to the layer below the WebSocket in batches, which gathers them
// into large writes.
#pragma once

#include "motion/performance.hpp"

#include "wire/frame_codec.hpp"

#include <boost/asio/buffer.hpp>

#include <zumavo_ws_sdk.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pose_service {

class FloodFrames {
public:
    // The socket gets writes of about this size; a batch holds at most this many frames.
    static constexpr std::size_t write_bytes = 64 * 1024;
    static constexpr std::uint64_t batch_frames = 64;

    // Frames number first to first + count - 1 (from 0) of the performer's
    // walk or of the take (when not null), each stamped as it is made; valid
    // until the next call.
    boost::asio::const_buffer make(const Performance& performance, const Performer& performer,
                                   const takes::ReplayTake* take, std::uint64_t first, std::uint64_t count);

private:
    void make_frame(const Performance& performance, const Performer& performer, const takes::ReplayTake* take,
                    std::uint64_t index);

    QuatMsg frame_{};
    wire::FrameBytes frame_bytes_{};
    std::vector<std::byte> bytes_;
};

}  // namespace pose_service
