// A recorded take converted to BVH: every frame in order, the frame time
// from the take's arrival times.
#pragma once

#include "bvh_recorder.hpp"

#include <takes/replay_take.hpp>

namespace relay {

// The exit status of a conversion that Ctrl-C or SIGTERM ended: 128 + SIGINT, as a shell reports one.
inline constexpr int interrupted_status = 130;

// The exit status: 0, 2 when the BVH file cannot be finished, or
// interrupted_status (nothing is written then).
int run_offline(const takes::ReplayTake& take, BvhRecorder& bvh);

}  // namespace relay
