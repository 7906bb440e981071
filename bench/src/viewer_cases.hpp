// pose_relay's forward path with its web server (relay/web) and 0, 1 or 4
// browsers attached, the browsers being plain WebSocket readers on threads of
// their own: frames paced at 240 Hz as from the library's thread. For each
// count: the CPU and the time a frame costs the callback, the CPU it costs the server's thread,
// the heap allocations per frame (the whole process, readers included), and
// the delay from the callback to the frame leaving for each browser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct ViewerSample {
    std::size_t browsers = 0;
    std::string error;  // "" when the run worked
    std::uint32_t frames = 0;
    double rate_hz = 0;
    // FrameForwarder::forward's CPU per frame: the paced thread's CPU less that of pacing alone.
    double callback_cpu_ns_per_frame = 0;
    // Its time, one per frame: it never waits, but waking the server's thread may hand it the core.
    std::vector<std::int64_t> callback_ns;
    double server_cpu_ns_per_frame = 0;  // the process's CPU but the readers' and the paced thread's
    // Heap allocations in the first and the second half of the frames: equal when the cost is constant.
    std::uint64_t allocations_first_half = 0;
    std::uint64_t allocations_second_half = 0;
    // The callback's store to the frame's write to a browser starting, one sample per frame written.
    std::vector<std::int64_t> delay_ns;
    std::uint64_t frames_read = 0;  // by all the readers together
};

// bin_dir: where sample_data/ lies beside the programs, and share/ beside bin_dir.
std::vector<ViewerSample> run_viewer_forward(const std::string& bin_dir, std::uint32_t frames, double rate_hz);

}  // namespace bench
