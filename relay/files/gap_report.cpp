/*
 * Goes through the gaps once, printing the long ones in their order and adding up the short ones,
 * whose total can be said only after the loop.
 */
#include "files/gap_report.hpp"

#include <cstdio>

namespace relay {
namespace {

// Three decimals whatever the size: half a second reads "0.500 s".
std::string seconds(double s) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f s", s);
    return text;
}

}  // namespace

void report_gaps(const std::vector<RecordingGap>& gaps, bool live, const std::string& performer, std::ostream& err) {
    const std::string start = performer.empty() ? "pose_relay: " : "pose_relay: " + performer + ": ";
    std::uint64_t short_gaps = 0, short_held = 0;
    for (const RecordingGap& gap : gaps) {
        // A gap of exactly 0.25 s counts as long.
        if (gap.length_s < long_gap_s) {
            ++short_gaps;
            short_held += gap.held_slots;
            continue;
        }
        // live is asked first, so a gap in a take is a hole even where connection_lost is set.
        const char* why = !live                   ? "a hole in the take"
                          : gap.connection_lost ? "the connection was lost and made again"
                                                   : "no frames came";
        err << start << "gap of " << seconds(gap.length_s) << " at " << seconds(gap.at_s)
            << " into the recording (" << why << "): " << gap.held_slots << " frames hold the pose before it"
            << std::endl;
    }
    if (short_gaps > 0) {
        err << start << short_gaps << " short gap" << (short_gaps == 1 ? "" : "s") << " (under " << long_gap_s
            << " s): " << short_held << " frames hold the pose before each" << std::endl;
    }
}

}  // namespace relay
