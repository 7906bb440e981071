#include "take/take_conversion.hpp"

#include "rig/pose_check.hpp"
#include "files/finish_recordings.hpp"
#include "stop_request.hpp"

#include <exception>
#include <iostream>
#include <stdexcept>

namespace relay {
namespace {

// "a.bvh", "a.bvh and a.glb", "a.bvh, a.glb and a.vrma".
std::string names(std::span<FrameRecorder* const> recordings) {
    std::string text;
    for (std::size_t k = 0; k < recordings.size(); ++k) {
        if (k > 0) text += k + 1 == recordings.size() ? " and " : ", ";
        text += recordings[k]->destination();
    }
    return text;
}

}  // namespace

void check_take_frames(const takes::ReplayTake& take, const std::string& path) {
    for (std::uint64_t k = 0; k < take.size(); ++k) {
        if (const FrameFault fault = check_frame(take.frame(k))) {
            throw std::runtime_error("bad take " + path + ": frame " + std::to_string(k) + ": " + describe(fault));
        }
    }
}

int convert_take(const takes::ReplayTake& take, std::span<FrameRecorder* const> recordings) {
    for (std::uint64_t k = 0; k < take.size(); ++k) {
        // Ctrl-C ends a long conversion without a file, rather than leaving half of one.
        if (k % 4096 == 0 && stop_requested()) {
            std::cerr << "pose_relay: interrupted; " << names(recordings) << " not written" << std::endl;
            return interrupted_status;
        }
        for (FrameRecorder* recording : recordings) {
            if (!recording->add_frame(take.frame(k), take.arrival_s(k), false)) {
                std::cerr << "pose_relay: " << recording->failure() << std::endl;
                return 2;
            }
        }
    }
    return finish_recordings(recordings, false);
}

}  // namespace relay
