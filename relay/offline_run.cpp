#include "offline_run.hpp"

#include "frame_pose.hpp"
#include "stop_request.hpp"

#include <exception>
#include <iostream>

namespace relay {

int run_offline(const takes::ReplayTake& take, BvhRecorder& bvh) {
    FramePose pose;
    for (std::uint64_t k = 0; k < take.size(); ++k) {
        // Ctrl-C ends a long conversion without a file, rather than leaving half of one.
        if (k % 4096 == 0 && stop_requested()) {
            std::cerr << "pose_relay: interrupted; " << bvh.destination() << " not written" << std::endl;
            return interrupted_status;
        }
        read_frame_pose(take.frame(k), pose);
        bvh.add_frame(pose, take.arrival_s(k));
    }
    try {
        bvh.finish();
    } catch (const std::exception& e) {
        std::cerr << "pose_relay: " << e.what() << std::endl;
        return 2;
    }
    std::cout << "Wrote " << bvh.frames() << " frames to " << bvh.destination() << std::endl;
    return 0;
}

}  // namespace relay
