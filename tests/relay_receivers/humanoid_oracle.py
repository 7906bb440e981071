"""What a VMC receiver makes of pose_relay's stream, worked out from the relay's
documented rig (docs/relay.md) and nothing of the relay's own code.

A receiver (a VRM avatar in Unity, say) knows the humanoid's bone tree and its
T-pose; it composes the received local rotations down that tree and poses the
T-posed skeleton with them. Here that is done in numpy over Unity's bone tree,
after undoing the mirroring into Unity's left-handed axes, and compared with
the forward kinematics of the take (zumavo.skeleton, docs/skeleton.md).
"""
from __future__ import annotations

import numpy as np

from zumavo.skeleton import JOINT_NAMES, PARENTS, pose_joints, quat_to_matrix

# Unity's HumanBodyBones that the relay sends, and the joint each stands for.
BONE_JOINTS = {
    "Hips": "pelvis", "Spine": "spine1", "Chest": "spine2", "UpperChest": "spine3",
    "Neck": "neck", "Head": "head",
    "LeftShoulder": "left_collar", "LeftUpperArm": "left_shoulder",
    "LeftLowerArm": "left_elbow", "LeftHand": "left_wrist",
    "RightShoulder": "right_collar", "RightUpperArm": "right_shoulder",
    "RightLowerArm": "right_elbow", "RightHand": "right_wrist",
    "LeftUpperLeg": "left_hip", "LeftLowerLeg": "left_knee", "LeftFoot": "left_ankle",
    "LeftToes": "left_foot",
    "RightUpperLeg": "right_hip", "RightLowerLeg": "right_knee", "RightFoot": "right_ankle",
    "RightToes": "right_foot",
}
# Unity's humanoid bone tree (as a receiver knows it, not taken from our joint parents).
UNITY_PARENTS = {
    "Hips": None, "Spine": "Hips", "Chest": "Spine", "UpperChest": "Chest",
    "Neck": "UpperChest", "Head": "Neck",
    "LeftShoulder": "UpperChest", "LeftUpperArm": "LeftShoulder",
    "LeftLowerArm": "LeftUpperArm", "LeftHand": "LeftLowerArm",
    "RightShoulder": "UpperChest", "RightUpperArm": "RightShoulder",
    "RightLowerArm": "RightUpperArm", "RightHand": "RightLowerArm",
    "LeftUpperLeg": "Hips", "LeftLowerLeg": "LeftUpperLeg", "LeftFoot": "LeftLowerLeg",
    "LeftToes": "LeftFoot",
    "RightUpperLeg": "Hips", "RightLowerLeg": "RightUpperLeg", "RightFoot": "RightLowerLeg",
    "RightToes": "RightFoot",
}
BONES_PARENT_FIRST = list(UNITY_PARENTS)  # every parent is listed before its children
JOINT_INDEX = {name: j for j, name in enumerate(JOINT_NAMES)}
BONE_INDEX = {bone: JOINT_INDEX[joint] for bone, joint in BONE_JOINTS.items()}
CHILDREN = {j: [c for c in range(24) if PARENTS[c] == j] for j in range(24)}

# Joints whose incoming offset the T-pose lays straight out sideways (+x is the body's left).
_ARM_OUT = {"left_elbow": 1.0, "left_wrist": 1.0, "left_hand": 1.0,
            "right_elbow": -1.0, "right_wrist": -1.0, "right_hand": -1.0}


def mirror_point(p) -> np.ndarray:
    """Our axes <-> Unity's: x flips (the same map both ways)."""
    p = np.array(p, dtype=np.float64)
    p[..., 0] *= -1
    return p


def mirror_quat(q) -> np.ndarray:
    """A rotation seen through the x mirror: (x, y, z, w) <-> (x, -y, -z, w)."""
    q = np.array(q, dtype=np.float64)
    q[..., 1:3] *= -1
    return q


def t_pose(rest: np.ndarray) -> np.ndarray:
    """The humanoid's T-pose (24, 3): the rest skeleton with the arms from each shoulder out sideways."""
    rest = np.asarray(rest, dtype=np.float64)
    t = np.empty_like(rest)
    t[0] = rest[0]
    for j in range(1, 24):
        offset = rest[j] - rest[PARENTS[j]]
        side = _ARM_OUT.get(JOINT_NAMES[j])
        if side is not None:
            offset = np.array([side * np.linalg.norm(offset), 0.0, 0.0])
        t[j] = t[PARENTS[j]] + offset
    return t


def _shortest_arc(u: np.ndarray, v: np.ndarray) -> np.ndarray:
    """Matrix of the smallest rotation taking direction u onto direction v (never opposite here)."""
    u = u / np.linalg.norm(u)
    v = v / np.linalg.norm(v)
    q = np.append(np.cross(u, v), 1.0 + u @ v)
    return quat_to_matrix(q)


def rest_alignment(rest: np.ndarray, tpose: np.ndarray) -> np.ndarray:
    """A[j] (24, 3, 3): for a joint with one child, the rotation taking its T-pose bone onto its
    rest bone; identity elsewhere (and where the two bones agree)."""
    a = np.tile(np.eye(3), (24, 1, 1))
    for j in range(24):
        if len(CHILDREN[j]) == 1:
            c = CHILDREN[j][0]
            a[j] = _shortest_arc(tpose[c] - tpose[j], rest[c] - rest[j])
    return a


def forward_kinematics(take_frame, rest: np.ndarray):
    """World rotations G (24, 3, 3) and positions p (24, 3) of one frame, by zumavo.skeleton."""
    take_frame = np.asarray(take_frame).reshape(1)
    positions = pose_joints(take_frame, rest)[0]
    local = quat_to_matrix(take_frame["joint_quats"][0])
    world = np.empty((24, 3, 3))
    world[0] = quat_to_matrix(take_frame["root_quat_xyzw"][0])
    for j in range(1, 24):
        world[j] = world[PARENTS[j]] @ local[j - 1]
    return world, positions


def angle_deg(a: np.ndarray, b: np.ndarray) -> float:
    cos = a @ b / (np.linalg.norm(a) * np.linalg.norm(b))
    return float(np.degrees(np.arccos(np.clip(cos, -1.0, 1.0))))


def rotation_angle_deg(r1: np.ndarray, r2: np.ndarray) -> float:
    """The angle of the rotation between two rotation matrices."""
    cos = (np.trace(r1.T @ r2) - 1.0) / 2.0
    return float(np.degrees(np.arccos(np.clip(cos, -1.0, 1.0))))


class ReceivedPose:
    """One received VMC frame, composed over Unity's bone tree and brought back to our axes."""

    def __init__(self, frame):
        root_p, root_q = frame.root
        self.root_position = mirror_point(root_p)
        self.root_rotation = quat_to_matrix(mirror_quat(root_q))
        self.offsets = {b: mirror_point(p) for b, (p, _) in frame.bones.items()}
        self.local = {b: quat_to_matrix(mirror_quat(q)) for b, (_, q) in frame.bones.items()}
        self.world = {}
        self.position = {}
        for bone in BONES_PARENT_FIRST:
            parent = UNITY_PARENTS[bone]
            if parent is None:
                self.world[bone] = self.root_rotation @ self.local[bone]
                self.position[bone] = self.root_position + self.root_rotation @ self.offsets[bone]
            else:
                self.world[bone] = self.world[parent] @ self.local[bone]
                self.position[bone] = self.position[parent] + self.world[parent] @ self.offsets[bone]


def pose_differences(received: ReceivedPose, take_frame, rest: np.ndarray) -> dict:
    """The worst disagreement of each kind between a received pose and the take frame's FK:
    'tpose_m' (sent offsets against the T-pose), 'hips_m', 'position_m' (every sent joint),
    'bone_deg' (every bone j->c, the hands' included, posed on the T-pose) and
    'rotation_deg' (every bone's whole rotation against G[j]*A[j], twist included)."""
    tpose = t_pose(rest)
    align = rest_alignment(rest, tpose)
    g, p = forward_kinematics(take_frame, rest)
    worst = {"tpose_m": 0.0, "hips_m": 0.0, "position_m": 0.0, "bone_deg": 0.0, "rotation_deg": 0.0}
    worst["hips_m"] = float(np.linalg.norm(received.position["Hips"] - np.asarray(take_frame["trans"])))
    for bone, j in BONE_INDEX.items():
        if bone != "Hips":
            expected = tpose[j] - tpose[PARENTS[j]]
            worst["tpose_m"] = max(worst["tpose_m"], float(np.linalg.norm(received.offsets[bone] - expected)))
        worst["position_m"] = max(worst["position_m"], float(np.linalg.norm(received.position[bone] - p[j])))
        w = received.world[bone]
        for c in CHILDREN[j]:
            worst["bone_deg"] = max(worst["bone_deg"], angle_deg(w @ (tpose[c] - tpose[j]),
                                                                 g[j] @ (rest[c] - rest[j])))
        worst["rotation_deg"] = max(worst["rotation_deg"], rotation_angle_deg(w, g[j] @ align[j]))
    return worst
