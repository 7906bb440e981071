// A stream's nominal step, from its frames' times: what a BVH file's Frame
// Time is when no rate is asked for.
#pragma once

#include <vector>

namespace relay {

// A step longer than this many nominal steps is a gap in the stream.
inline constexpr double gap_steps = 1.75;
// For a single frame, or times that never advance.
inline constexpr double fallback_step_s = 1.0 / 60.0;

// times: the frames' times in seconds, in order. The median step, refined
// into the mean step of the stream without its gaps (steps longer than
// gap_steps × the median, unless a burst of late frames follows, whose
// frames were due in it): exact for a stream whose clock ticks coarser than
// its rate (60 frames/s stamped in whole milliseconds step 16 and 17 ms),
// for jittered times, and across drops and stalls. Where the median is
// zero, the mean step; fallback_step_s where that is zero too.
double nominal_step_s(const std::vector<double>& times);

}  // namespace relay
