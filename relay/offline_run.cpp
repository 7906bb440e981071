/*
 * Converts a take to BVH in one pass over its frames. check_take_frames throws at the first bad
 * frame, and run_offline repeats none of that check, so it belongs before the conversion.
 * run_offline hands each frame and its arrival time to the recorder, then finishes the file and
 * reports gaps.
 */
#include "offline_run.hpp"

#include "frame_check.hpp"
#include "gap_report.hpp"
#include "stop_request.hpp"

#include <exception>
#include <iostream>
#include <stdexcept>

namespace relay {

void check_take_frames(const takes::ReplayTake& take, const std::string& path) {
    for (std::uint64_t k = 0; k < take.size(); ++k) {
        if (const FrameFault fault = check_frame(take.frame(k))) {
            throw std::runtime_error("bad take " + path + ": frame " + std::to_string(k) + ": " + describe(fault));
        }
    }
}

int run_offline(const takes::ReplayTake& take, BvhRecorder& bvh) {
    for (std::uint64_t k = 0; k < take.size(); ++k) {
        // Ctrl-C ends a long conversion without a file, rather than leaving half of one.
        if (k % 4096 == 0 && stop_requested()) {
            std::cerr << "pose_relay: interrupted; " << bvh.destination() << " not written" << std::endl;
            return interrupted_status;
        }
        if (!bvh.add_frame(take.frame(k), take.arrival_s(k), false)) {
            std::cerr << "pose_relay: " << bvh.failure() << std::endl;
            return 2;
        }
    }
    BvhSummary summary;
    try {
        summary = bvh.finish();
    } catch (const std::exception& e) {
        std::cerr << "pose_relay: " << e.what() << std::endl;
        return 2;
    }
    report_gaps(summary, false, std::cerr);
    std::cout << "Wrote " << summary.slots << " frames to " << bvh.destination() << std::endl;
    return 0;
}

}  // namespace relay
