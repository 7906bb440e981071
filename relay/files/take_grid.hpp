// The one grid every file of a take is laid on (docs/relay.md, "The
// timeline"): slots one step apart from the take's first frame of any
// performer; each performer's frames go to the slots of their times.
#pragma once

#include <cstdint>
#include <vector>

namespace relay {

// The slot of each frame of one performer, times in order on the take's
// clock, origin_s the take's first frame (of any performer). Each frame goes
// to the slot nearest its time, never one before the previous frame's (a
// clock that steps back); a frame less than a step after a slot no frame
// took takes that slot (it was late, not after a gap); a burst of late
// frames (several on one slot after slots no frame took) is laid back onto
// those slots in order, the last on its own.
std::vector<std::uint64_t> lay_on_grid(const std::vector<double>& times, double origin_s, double step_s);

}  // namespace relay
