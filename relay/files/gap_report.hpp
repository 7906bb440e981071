// The gaps of a finished recording said on standard error: one line for each
// long gap (when, how long, why, how many frames hold the pose), one line for
// all the short ones together.
#pragma once

#include "files/frame_recorder.hpp"

#include <ostream>

namespace relay {

// Shorter gaps (a late or lost frame or a few) are only counted.
inline constexpr double long_gap_s = 0.25;

// live: the frames came from the service (a gap is a lost connection or a
// silence), else from a take (a gap is a hole in it).
void report_gaps(const RecordingSummary& summary, bool live, std::ostream& err);

}  // namespace relay
