// A recorded take converted to BVH: every frame in order, the frame time
// from the take's arrival times.
#pragma once

#include "bvh_recorder.hpp"

#include <takes/replay_take.hpp>

namespace relay {

// The exit status: 0, or 2 when the BVH file cannot be finished.
int run_offline(const takes::ReplayTake& take, BvhRecorder& bvh);

}  // namespace relay
