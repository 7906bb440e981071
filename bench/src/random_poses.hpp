// Frames with random unit rotations for the relay's cases, so that no two
// frames cost the same by luck; every one passes the relay's frame check.
#pragma once

#include <zumavo_ws_sdk.h>

#include <cstddef>
#include <vector>

namespace bench {

inline constexpr std::size_t distinct_poses = 256;

// distinct_poses frames, the same ones in every run.
std::vector<QuatMsg> random_poses();

}  // namespace bench
