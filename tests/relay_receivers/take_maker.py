"""Takes in the format that `python -m zumavo record` writes and `pose_service --replay`
reads (docs/pose_service.md), made with numpy: seeded random rotations, with the
awkward ones a converter meets (near and at gimbal lock of Z-X-Y Euler angles,
half turns, negative w) mixed in."""
from __future__ import annotations

import numpy as np

from zumavo.frames import TAKE_DTYPE, save_take


def _axis_angle(axis, degrees) -> np.ndarray:
    axis = np.asarray(axis, dtype=np.float64)
    half = np.radians(degrees) / 2
    return np.append(axis / np.linalg.norm(axis) * np.sin(half), np.cos(half))


def _product(a, b) -> np.ndarray:
    """Hamilton product of (x, y, z, w) quaternions."""
    ax, ay, az, aw = a
    bx, by, bz, bw = b
    return np.array([aw * bx + ax * bw + ay * bz - az * by,
                     aw * by - ax * bz + ay * bw + az * bx,
                     aw * bz + ax * by - ay * bx + az * bw,
                     aw * bw - ax * bx - ay * by - az * bz])


def zxy(z_deg, x_deg, y_deg) -> np.ndarray:
    """Rz(z) Rx(x) Ry(y) as a quaternion: the Euler order of the relay's BVH channels."""
    return _product(_product(_axis_angle([0, 0, 1], z_deg), _axis_angle([1, 0, 0], x_deg)),
                    _axis_angle([0, 1, 0], y_deg))


def random_unit_quats(rng, shape) -> np.ndarray:
    q = rng.normal(size=(*shape, 4))
    return q / np.linalg.norm(q, axis=-1, keepdims=True)


def near_gimbal_quats(rng, count) -> np.ndarray:
    """Z-X-Y rotations whose x is +-90 degrees or within a hair of it, z and y anywhere."""
    misses = [0.0, 1e-6, 1e-4, 0.01, 0.5, 2.0]
    out = []
    for _ in range(count):
        x = rng.choice([-1.0, 1.0]) * (90.0 - rng.choice(misses))
        out.append(zxy(rng.uniform(-180, 180), x, rng.uniform(-180, 180)))
    return np.array(out)


def make_take(count: int, seed: int, *, gimbal_share: float = 0.3, interval_s: float = 1 / 60,
              jitter: float = 0.0) -> np.ndarray:
    """A take of `count` frames: frame 0 the rest pose at the origin, the rest random
    (root and all 23 joints), a share of their rotations near gimbal lock, trans unique
    per frame so that a received pose names its frame. Arrival times `interval_s` apart,
    the inner ones moved by up to `jitter` of an interval (first and last stay)."""
    rng = np.random.default_rng(seed)
    take = np.zeros(count, dtype=TAKE_DTYPE)
    quats = random_unit_quats(rng, (count, 24))
    gimbal = rng.random((count, 24)) < gimbal_share
    quats[gimbal] = near_gimbal_quats(rng, int(gimbal.sum()))
    quats[rng.random((count, 24)) < 0.05] *= -1              # the same rotations, negative w
    half_turns = rng.random((count, 24)) < 0.03
    quats[half_turns] = np.array([_axis_angle(rng.normal(size=3), 180.0)
                                  for _ in range(int(half_turns.sum()))]).reshape(-1, 4)
    quats[0] = [0, 0, 0, 1]
    take["root_quat_xyzw"] = quats[:, 0]
    take["joint_quats"] = quats[:, 1:]
    take["trans"] = rng.uniform([-2.0, 0.2, -2.0], [2.0, 1.8, 2.0], size=(count, 3))
    take["trans"][0] = 0
    take["sequence"] = np.arange(1, count + 1)
    take["timestamp_ms"] = 1_700_000_000_000 + np.arange(count) * 16
    arrival = np.arange(count) * interval_s
    if jitter and count > 2:
        arrival[1:-1] += rng.uniform(-jitter, jitter, count - 2) * interval_s
    take["arrival_s"] = arrival
    return take


def write_take(path, take: np.ndarray):
    save_take(path, take)
    return path
