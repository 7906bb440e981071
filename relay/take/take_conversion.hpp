// A recorded take converted to BVH, glTF and/or VRMA: every frame at the time it arrived.
#pragma once

#include "files/frame_recorder.hpp"

#include <takes/replay_take.hpp>

#include <span>
#include <string>

namespace relay {

// The exit status of a conversion that Ctrl-C or SIGTERM ended: 128 + SIGINT, as a shell reports one.
inline constexpr int interrupted_status = 130;

// Throws std::runtime_error naming the first frame whose numbers are not
// finite or that has a quaternion of zero length: such a take is refused
// before anything is written.
void check_take_frames(const takes::ReplayTake& take, const std::string& path);

// The exit status: 0, 2 when a file cannot be written (at once), or
// interrupted_status (nothing is written then).
int convert_take(const takes::ReplayTake& take, std::span<FrameRecorder* const> recordings);

}  // namespace relay
