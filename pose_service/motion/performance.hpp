// What the clients are shown: each uid its own performer of the synthetic
// walk (performer.hpp), whose clock starts with the service so that two
// clients of one uid see the same pose at the same moment, or a recorded
// take, looping, from each client's first frame: the uid's own take, else the
// take for every uid, else the walk. The one owner of which it is and of when
// the walk started.
#pragma once

#include "motion/motion_generator.hpp"
#include "motion/performer.hpp"

#include <takes/replay_take.hpp>

#include <zumavo_ws_sdk.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

namespace pose_service {

// The takes replayed: one for every uid without its own, and the uids' own.
struct Takes {
    std::optional<takes::ReplayTake> every_uid;
    std::map<std::int64_t, takes::ReplayTake> by_uid;
};

class Performance {
public:
    using Clock = std::chrono::steady_clock;

    Performance(const MotionGenerator& walk, const Takes& takes, Clock::time_point walk_start) noexcept
        : walk_(walk), takes_(takes), walk_start_(walk_start) {}

    // The take a uid is shown, or null for its walk.
    const takes::ReplayTake* take_for(std::int64_t uid) const noexcept {
        if (const auto own = takes_.by_uid.find(uid); own != takes_.by_uid.end()) return &own->second;
        return takes_.every_uid ? &*takes_.every_uid : nullptr;
    }
    const Takes& takes() const noexcept { return takes_; }
    Clock::time_point walk_start() const noexcept { return walk_start_; }

    // A performer's pose at a moment of the walk (sequence number and timestamp left alone).
    void walk_pose(const Performer& performer, Clock::time_point moment, QuatMsg& msg) const noexcept {
        walk_.fill(std::chrono::duration<double>(moment - walk_start_).count(), performer, msg);
    }

private:
    const MotionGenerator& walk_;
    const Takes& takes_;
    Clock::time_point walk_start_;
};

}  // namespace pose_service
