// Who a uid is on the floor: its performer walks the walk (motion_generator)
// on a circle of its own, turned, ahead in time and at a pace of its own, all
// fixed by the uid, the same on every run. Performer 0 is the walk itself.
//
// The places are the points of a square lattice, 4 m apart, taken outward
// from the origin in a square spiral, each moved a little by the uid's hash:
// the walk's circle is 3 m across, so performers on places of their own never
// come within 0.6 m of each other. There are place_count places; uids that
// differ by a multiple of it share one.
#pragma once

#include <cstdint>

namespace pose_service {

struct Performer {
    double centre_x_m = 0, centre_z_m = 0;  // where its circle's centre is moved to
    double heading = 0;                     // its circle turned about its centre, radians about +y
    // Its walk's own time: pace × the clock's seconds + lead. A pace is a
    // faster or slower walk as a whole (steps, strides and turns alike), so
    // the feet stay planted as in the walk.
    double pace = 1;
    double lead_seconds = 0;
};

inline constexpr std::uint64_t place_count = 4096;
inline constexpr double place_spacing_m = 4.0;
inline constexpr double place_shift_m = 0.2;  // the most a place is moved along x or z
inline constexpr double slowest_pace = 0.8, fastest_pace = 1.3;

Performer performer_for(std::int64_t uid) noexcept;

}  // namespace pose_service
