// The gaps of a finished recording said on standard error, for each
// performer: one line for each long gap (when, how long, why, how many
// frames hold the pose), one line for all the short ones together.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace relay {

// Slots a performer's stream did not reach: from its last frame before, at_s
// after the take's first frame, for length_s, until a frame came again.
struct RecordingGap {
    double at_s = 0;
    double length_s = 0;
    std::uint64_t held_slots = 0;
    bool connection_lost = false;  // the frame after it came on a new connection
};

// Shorter gaps (a late or lost frame or a few) are only counted.
inline constexpr double long_gap_s = 0.25;

// live: the frames came from the service (a gap is a lost connection or a
// silence), else from a take (a gap is a hole in it). performer: empty when
// the take has one, else its name ("uid 3"), which begins each line.
void report_gaps(const std::vector<RecordingGap>& gaps, bool live, const std::string& performer, std::ostream& err);

}  // namespace relay
