"""Forward kinematics: the avatar's 24 joints posed by frames (see docs/skeleton.md).

Joint 0 is the pelvis (root); joint j > 0 takes the frame's joint quaternion
j - 1. A joint's quaternion is its local rotation in its parent's frame and
turns the bones that leave the joint (towards its children). The root
quaternion is the pelvis's rotation in world axes, and `trans` is where the
pelvis is. So, with G the world rotation of a joint and r the rest positions:

    G[0] = root,  G[j] = G[parent[j]] * local[j]
    p[0] = trans, p[j] = p[parent[j]] + G[parent[j]] (r[j] - r[parent[j]])
"""
from __future__ import annotations

import numpy as np

JOINT_NAMES = (
    "pelvis", "left_hip", "right_hip", "spine1", "left_knee", "right_knee", "spine2",
    "left_ankle", "right_ankle", "spine3", "left_foot", "right_foot", "neck", "left_collar",
    "right_collar", "head", "left_shoulder", "right_shoulder", "left_elbow", "right_elbow",
    "left_wrist", "right_wrist", "left_hand", "right_hand",
)
PARENTS = (-1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 12, 13, 14, 16, 17, 18, 19, 20, 21)
# The C++ table, wire/include/wire/skeleton.hpp, says the same (tests/python/test_shared_facts.py).
BONES = tuple((PARENTS[j], j) for j in range(1, len(PARENTS)))
# A joint's row, by name, in pose_joints' positions and an avatar's skeleton (24 rows).
JOINT_INDEX = {name: j for j, name in enumerate(JOINT_NAMES)}
# A joint's row, by name, in a frame's joint_quats (23 rows): every joint but
# the pelvis, whose rotation is the frame's root_quat_xyzw.
JOINT_QUAT_INDEX = {name: j - 1 for j, name in enumerate(JOINT_NAMES) if j > 0}


def quat_to_matrix(q: np.ndarray) -> np.ndarray:
    """Rotation matrices (..., 3, 3) from unit quaternions (..., 4) in x, y, z, w order."""
    q = np.asarray(q, dtype=np.float64)
    q = q / np.linalg.norm(q, axis=-1, keepdims=True)
    x, y, z, w = np.moveaxis(q, -1, 0)
    return np.stack([
        np.stack([1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)], -1),
        np.stack([2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)], -1),
        np.stack([2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)], -1),
    ], -2)


def pose_joints(frames: np.ndarray, rest: np.ndarray) -> np.ndarray:
    """World positions (N, 24, 3) of the joints for N frames (any dtype with
    the fields trans, root_quat_xyzw and joint_quats) and a rest skeleton (24, 3)."""
    frames = np.atleast_1d(frames)
    rest = np.asarray(rest, dtype=np.float64)
    local = quat_to_matrix(frames["joint_quats"])               # (N, 23, 3, 3)
    world_rot = np.empty((len(frames), 24, 3, 3))
    positions = np.empty((len(frames), 24, 3))
    world_rot[:, 0] = quat_to_matrix(frames["root_quat_xyzw"])
    positions[:, 0] = frames["trans"]
    for j in range(1, 24):  # parents come before their children
        parent = PARENTS[j]
        world_rot[:, j] = world_rot[:, parent] @ local[:, j - 1]
        positions[:, j] = positions[:, parent] + world_rot[:, parent] @ (rest[j] - rest[parent])
    return positions


def side_view(positions: np.ndarray, root_quat_xyzw: np.ndarray) -> np.ndarray:
    """(forward, up) coordinates of joints relative to the pelvis, seen from
    the body's left: the walk shows as a profile whichever way it heads."""
    forward = quat_to_matrix(root_quat_xyzw) @ np.array([0.0, 0.0, 1.0])
    forward[1] = 0.0
    forward /= np.linalg.norm(forward)
    relative = positions - positions[0]
    return np.stack([relative @ forward, positions[:, 1]], -1)
