// A synthetic walker: the pose at any moment of a steady walk around a circle.
//
// Axes: right-handed, metres, y up, the ground is the plane y = 0. The root
// (pelvis) walks from +x towards +z (clockwise seen from above) around a
// circle of radius 1.5 m centred on the origin, once every 10 s, at pelvis
// height 0.95 m with a small bob per step. The body's forward axis is +z and
// the root yaw (about +y) keeps it along the walking direction. Joint
// rotations are local, in the order of the Joint enumeration in the source
// (left_hip first).
#pragma once

#include <zumavo_ws_sdk.h>

namespace pose_service {

struct WalkShape {
    double radius_m = 1.5;
    double lap_seconds = 10.0;
    double gait_cycle_seconds = 1.2;  // two steps
    double pelvis_height_m = 0.95;
    double bob_m = 0.02;
};

class MotionGenerator {
public:
    explicit MotionGenerator(WalkShape shape = {});

    // Fills translation, root rotation and the 23 joint rotations for the
    // moment `seconds` into the walk. Leaves the sequence number and the
    // timestamp alone. Never allocates.
    void fill(double seconds, QuatMsg& msg) const noexcept;

private:
    WalkShape shape_;
};

}  // namespace pose_service
