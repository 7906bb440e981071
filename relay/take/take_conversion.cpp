/*
 * Vets recorded takes, then feeds them to a single recording. The two checks report bad input by
 * throwing, while convert_takes repeats neither of them and answers with an exit status, so the
 * checks belong before it. Takes go in one after another, not merged by time; what lines them up
 * is the shift onto a shared clock.
 */
#include "take/take_conversion.hpp"

#include "rig/pose_check.hpp"
#include "stop_request.hpp"

#include <algorithm>
#include <cmath>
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

// paths runs parallel to takes, paths[p] naming takes[p]. A single take passes, having nothing to
// be compared with.
void check_common_clock(const std::vector<takes::ReplayTake>& takes, const std::vector<std::string>& paths) {
    for (std::size_t p = 1; p < takes.size(); ++p) {
        if (std::abs(takes[p].first_arrival_s() - takes[0].first_arrival_s()) > max_take_start_spread_s) {
            throw std::runtime_error("takes " + paths[0] + " and " + paths[p] +
                                     " start more than a day apart: they are not of one recording");
        }
    }
}

int convert_takes(const std::vector<takes::ReplayTake>& takes, TakeRecording& recording) {
    // The run's clock from its first frame of any take: a take alone keeps its own times as they are.
    double run_start_s = takes.front().first_arrival_s();
    for (const takes::ReplayTake& take : takes) run_start_s = std::min(run_start_s, take.first_arrival_s());
    for (std::size_t p = 0; p < takes.size(); ++p) {
        const takes::ReplayTake& take = takes[p];
        // With first arrivals at 100 s and 102.5 s the takes start at 0 and 2.5, so a frame 1 s
        // into the second goes in at 3.5. The earliest take starts at 0, so no start is negative.
        const double start_s = take.first_arrival_s() - run_start_s;
        for (std::uint64_t k = 0; k < take.size(); ++k) {
            // Ctrl-C ends a long conversion without a file, rather than leaving half of one.
            if (k % 4096 == 0 && stop_requested()) {
                std::cerr << "pose_relay: interrupted; " << recording.file_names() << " not written" << std::endl;
                return interrupted_status;
            }
            // A refused frame ends the run at once, and finish is not called.
            if (!recording.add_frame(p, take.frame(k), start_s + take.arrival_s(k), false)) {
                std::cerr << "pose_relay: " << recording.failure() << std::endl;
                return 2;
            }
        }
    }
    return recording.finish(false);
}

}  // namespace relay
