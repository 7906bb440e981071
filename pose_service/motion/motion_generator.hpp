// A synthetic walker: the pose at any moment of a steady walk around a circle.
//
// Axes: right-handed, metres, y up, the ground is the plane y = 0. The root
// (pelvis) walks from +x towards +z (clockwise seen from above) around a
// circle of radius 1.5 m centred on the origin, once every 10 s, its height
// rising and falling by 1.5 cm about 0.918 m each step. The body's forward
// axis is +z and the root yaw (about +y) keeps it along the walking
// direction. Joint rotations are local, in the order of the Joint
// enumeration in the source (left_hip first). The legs are solved for the
// sample avatar's rest skeleton, so that its feet roll heel to toe on the
// floor (docs/pose_service.md).
#pragma once

#include "motion/performer.hpp"

#include <zumavo_ws_sdk.h>

#include <array>

namespace pose_service {

struct WalkShape {
    double radius_m = 1.5;
    double lap_seconds = 10.0;
    double gait_cycle_seconds = 1.2;  // two steps
    // The mean; low enough for the sample avatar's legs (hips 0.88 m up at
    // rest, 0.80 m long) to reach the floor with a bent knee at every step.
    double pelvis_height_m = 0.918;
    double bob_m = 0.015;  // up and down from the mean, lowest at each heel strike
};

// Worked out once from the shape for each foot: how fast the floor passes
// under it (the outer foot of the turn has further to go), and how far
// forward of the pelvis its ankle is when the foot lies flat, strikes the
// floor and leaves it; metres.
struct FootPath {
    double speed = 0;
    double flat_ankle_z = 0, strike_ankle_z = 0, toe_off_ankle_z = 0;
};

class MotionGenerator {
public:
    explicit MotionGenerator(WalkShape shape = {});

    // Fills translation, root rotation and the 23 joint rotations for the
    // moment `seconds` into the walk. Leaves the sequence number and the
    // timestamp alone. Never allocates.
    void fill(double seconds, QuatMsg& msg) const noexcept { fill(seconds, Performer{}, msg); }
    // The same for a performer: the walk at its own time, on its own circle.
    // Performer 0's frames are the walk's, byte for byte.
    void fill(double seconds, const Performer& performer, QuatMsg& msg) const noexcept;

private:
    WalkShape shape_;
    std::array<FootPath, 2> feet_{};  // the left foot's, then the right's
};

}  // namespace pose_service
