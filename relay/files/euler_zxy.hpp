// A rotation as the Euler angles of a BVH "Zrotation Xrotation Yrotation"
// channel triple: R = Rz(z)·Rx(x)·Ry(y) acting on column vectors.
#pragma once

#include <maths/vec3_quat.hpp>

namespace relay {

using maths::Quat;
using maths::Vec3;

struct EulerZxy {
    double z_deg = 0, x_deg = 0, y_deg = 0;  // x in [−90, 90], z and y in (−180, 180]
};

// Exact to rounding in every pose, gimbal lock (x = ±90°) and its
// neighbourhood included: the angles come from sums and differences of the
// quaternion's components, each well conditioned where it is used.
EulerZxy euler_zxy(Quat q) noexcept;

// The same rotation as euler_zxy(q), as the triple nearest `previous` among
// its equivalents: (z, x, y) and (z + 180, 180 − x, y + 180), each angle
// plus any whole turns, so that a motion's channels run on without jumps
// (angles may leave the ranges above). At gimbal lock, where only z + y
// (x = 90°) or z − y (x = −90°) is fixed, that sum or difference is split
// as the previous triple's was.
EulerZxy nearest_euler_zxy(Quat q, const EulerZxy& previous) noexcept;

// The quaternion of Rz(z)·Rx(x)·Ry(y).
Quat quat_from_euler_zxy(const EulerZxy& e) noexcept;

}  // namespace relay
