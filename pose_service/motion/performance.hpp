// What every client is shown, one performance for all: the synthetic walk,
// whose clock starts with the service so that two clients see the same pose
// at the same moment, or a recorded take, looping, from each client's first
// frame. The one owner of which it is and of when the walk started.
#pragma once

#include "motion/motion_generator.hpp"

#include <takes/replay_take.hpp>

#include <zumavo_ws_sdk.h>

#include <chrono>

namespace pose_service {

class Performance {
public:
    using Clock = std::chrono::steady_clock;

    // take null: the walk, started at walk_start.
    Performance(const MotionGenerator& walk, const takes::ReplayTake* take, Clock::time_point walk_start) noexcept
        : walk_(walk), take_(take), walk_start_(walk_start) {}

    // The take replayed, or null for the walk.
    const takes::ReplayTake* take() const noexcept { return take_; }
    Clock::time_point walk_start() const noexcept { return walk_start_; }

    // The walk's pose at a moment (sequence number and timestamp left alone).
    void walk_pose(Clock::time_point moment, QuatMsg& msg) const noexcept {
        walk_.fill(std::chrono::duration<double>(moment - walk_start_).count(), msg);
    }

private:
    const MotionGenerator& walk_;
    const takes::ReplayTake* take_;
    Clock::time_point walk_start_;
};

}  // namespace pose_service
