/*
 * Builds complete wire frames, singly or as one contiguous batch, and writes and reads the stamps
 * inside them. Stamping overwrites the sequence number and two times in a finished frame, and
 * read_frame_stamp() takes them back from the same offsets.
 */
#include "wire_frames.hpp"

#include <zumavo_ws_sdk.h>

#include <cstring>
#include <span>

namespace bench {

WireFrame make_wire_frame(std::uint32_t sequence) {
    QuatMsg msg{};
    msg.trans[1] = 1.0f;
    msg.root_quat_xyzw[3] = 1.0f;
    for (std::size_t joint = 0; joint < wire::joint_count; ++joint) {
        const float w = 1.0f;
        // Each joint takes 16 bytes and its w is the fourth float: joint 1's lies at 16 + 12 = 28.
        std::memcpy(msg.pose_data + joint * 16 + 12, &w, sizeof w);
    }
    wire::set_frame_sequence(msg, sequence);
    msg.timestamp_ms = 1'700'000'000'000ULL;

    WireFrame frame{};
    frame[0] = std::byte{0x82};
    frame[1] = std::byte{126};
    // High byte first, as WebSocket lengths go: 408 is sent as 0x01, 0x98.
    frame[2] = static_cast<std::byte>(wire::frame_size >> 8);
    frame[3] = static_cast<std::byte>(wire::frame_size & 0xff);
    wire::encode_frame(msg, std::span<std::byte, wire::frame_size>(frame.data() + ws_header_size,
                                                                    wire::frame_size));
    return frame;
}

std::vector<std::byte> make_frame_batch(std::size_t frames) {
    std::vector<std::byte> batch;
    batch.reserve(frames * frame_on_wire);
    for (std::size_t i = 0; i < frames; ++i) {
        const WireFrame frame = make_wire_frame(static_cast<std::uint32_t>(i));
        batch.insert(batch.end(), frame.begin(), frame.end());
    }
    return batch;
}

void stamp_wire_frame(WireFrame& frame, std::uint32_t sequence, std::int64_t scheduled_ns,
                      std::int64_t write_ns) noexcept {
    std::byte* payload = frame.data() + ws_header_size;
    // memcpy because the payload starts 4 bytes into the array, so its fields need not be aligned
    // for their types.
    std::memcpy(payload + wire::sequence_offset, &sequence, sizeof sequence);
    std::memcpy(payload + scheduled_time_offset, &scheduled_ns, sizeof scheduled_ns);
    std::memcpy(payload + write_time_offset, &write_ns, sizeof write_ns);
}

FrameStamp read_frame_stamp(const std::byte* payload) noexcept {
    FrameStamp stamp;
    std::memcpy(&stamp.sequence, payload + wire::sequence_offset, sizeof stamp.sequence);
    std::memcpy(&stamp.scheduled_ns, payload + scheduled_time_offset, sizeof stamp.scheduled_ns);
    std::memcpy(&stamp.write_ns, payload + write_time_offset, sizeof stamp.write_ns);
    return stamp;
}

}  // namespace bench
