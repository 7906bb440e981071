// Recorded takes converted to BVH, glTF and/or VRMA: every frame at the time
// it arrived, the takes of one run on their common clock.
#pragma once

#include "files/take_recording.hpp"

#include <takes/replay_take.hpp>

#include <string>
#include <vector>

namespace relay {

// The exit status of a conversion that Ctrl-C or SIGTERM ended: 128 + SIGINT, as a shell reports one.
inline constexpr int interrupted_status = 130;

// Throws std::runtime_error naming the first frame whose numbers are not
// finite or that has a quaternion of zero length: such a take is refused
// before anything is written.
void check_take_frames(const takes::ReplayTake& take, const std::string& path);

// Takes converted together are of one run: their starts on its clock lie
// within this of each other.
inline constexpr double max_take_start_spread_s = 24.0 * 3600;

// Throws std::runtime_error naming two takes whose starts lie further apart
// than max_take_start_spread_s: no run of one recording holds them both.
void check_common_clock(const std::vector<takes::ReplayTake>& takes, const std::vector<std::string>& paths);

// takes[p]: performer p's. Each frame goes in at its take's first arrival
// plus its own arrival, so that takes recorded in one run keep their
// common clock. The exit status: 0, 2 when a file cannot be written (at
// once), no_frame_status, or interrupted_status (nothing is written then).
int convert_takes(const std::vector<takes::ReplayTake>& takes, TakeRecording& recording);

}  // namespace relay
