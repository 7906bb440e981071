// pose_relay's forward path (relay/frame_forwarder): what one frame costs
// (rig, OSC encoding, the sends to a loopback UDP socket) and how long after a
// frame's arrival its last datagram reaches the receiver, paced at 240 Hz.
// Both count heap allocations on the way, as does a back-to-back run that
// records a BVH file besides: the path is meant to make none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct RelaySample {
    std::string error;  // "" when the run worked
    // Back to back: wall and CPU time of the forwarding thread per frame.
    std::uint64_t loop_frames = 0;
    double ns_per_frame = 0;
    double cpu_ns_per_frame = 0;
    std::uint64_t loop_allocations = 0;
    // Back to back, recording a BVH file too (into the system's temporary
    // folder; finish() is not timed).
    std::uint64_t recording_frames = 0;
    double recording_ns_per_frame = 0;
    double recording_cpu_ns_per_frame = 0;
    std::uint64_t recording_allocations = 0;
    // Paced: arrival (the moment forward() is called) to the frame's last
    // datagram received, one sample per frame.
    double paced_rate_hz = 0;
    std::vector<std::int64_t> added_delay_ns;
    std::uint64_t paced_allocations = 0;
    std::uint64_t datagrams_per_frame = 0;
};

// bin_dir: where sample_data/ (the avatar) lies beside the programs.
RelaySample run_relay_forward(const std::string& bin_dir, std::uint64_t loop_frames, std::uint32_t paced_frames,
                              double rate_hz);

}  // namespace bench
