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


# VRM's T-pose, as a receiver's own humanoid stands: where the bone from each joint with one
# child points (+x is the body's left, +y up, +z forward).
_DOWN, _UP, _FORWARD = np.array([0.0, -1, 0]), np.array([0.0, 1, 0]), np.array([0.0, 0, 1])
_LEFT, _RIGHT = np.array([1.0, 0, 0]), np.array([-1.0, 0, 0])
TPOSE_DIRECTIONS = {
    "left_hip": _DOWN, "right_hip": _DOWN, "left_knee": _DOWN, "right_knee": _DOWN,
    "left_ankle": _FORWARD, "right_ankle": _FORWARD,
    "spine1": _UP, "spine2": _UP, "neck": _UP,
    "left_collar": _LEFT, "left_shoulder": _LEFT, "left_elbow": _LEFT, "left_wrist": _LEFT,
    "right_collar": _RIGHT, "right_shoulder": _RIGHT, "right_elbow": _RIGHT, "right_wrist": _RIGHT,
}
# Joints with several children stand upright: (the child straight above, the left and right
# children whose line runs across the body).
BRANCHES = {"pelvis": ("spine1", "left_hip", "right_hip"),
            "spine3": ("neck", "left_collar", "right_collar")}


def _unit(v: np.ndarray) -> np.ndarray:
    return v / np.linalg.norm(v)


def _shortest_arc(u: np.ndarray, v: np.ndarray) -> np.ndarray:
    """Matrix of the smallest rotation taking direction u onto direction v (never opposite here)."""
    u, v = _unit(u), _unit(v)
    q = np.append(np.cross(u, v), 1.0 + u @ v)
    return quat_to_matrix(q)


def rest_alignment(rest: np.ndarray) -> np.ndarray:
    """A[j] (24, 3, 3): what turns the T-posed humanoid's joint frame into the rest skeleton's.
    One child: the smallest rotation from the T-pose direction onto the rest bone. Several: the
    rest frame whose up points to the upper child and whose across runs from the right child to
    the left, made square to the up. Leaves: identity."""
    rest = np.asarray(rest, dtype=np.float64)
    a = np.tile(np.eye(3), (24, 1, 1))
    for j, name in enumerate(JOINT_NAMES):
        if name in TPOSE_DIRECTIONS:
            (c,) = CHILDREN[j]
            a[j] = _shortest_arc(TPOSE_DIRECTIONS[name], rest[c] - rest[j])
        elif name in BRANCHES:
            upper, left, right = (JOINT_INDEX[n] for n in BRANCHES[name])
            up = _unit(rest[upper] - rest[j])
            across = rest[left] - rest[right]
            across = _unit(across - (across @ up) * up)
            a[j] = np.column_stack([across, up, np.cross(across, up)])  # takes x, y, z onto them
    return a


def t_pose(rest: np.ndarray) -> np.ndarray:
    """The receiver's T-posed humanoid (24, 3) of the rest skeleton's bone lengths: each bone
    j->c is A[j]^-1 (r[c] - r[j]), so legs straight down, spine and neck up, arms out, feet forward."""
    rest = np.asarray(rest, dtype=np.float64)
    a = rest_alignment(rest)
    t = np.empty_like(rest)
    t[0] = rest[0]
    for c in range(1, 24):
        j = PARENTS[c]
        t[c] = t[j] + a[j].T @ (rest[c] - rest[j])
    return t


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
    """One received VMC frame, composed over Unity's bone tree and brought back to our axes.

    With `humanoid` (a T-pose (24, 3)), the frame poses that humanoid as VSeeFace and the like
    pose their own model: from the received rotations and the Hips' position only, the sent
    offsets of the other bones ignored. Without, it follows the sent offsets."""

    def __init__(self, frame, humanoid: np.ndarray | None = None):
        root_p, root_q = frame.root
        self.root_position = mirror_point(root_p)
        self.root_rotation = quat_to_matrix(mirror_quat(root_q))
        self.offsets = {b: mirror_point(p) for b, (p, _) in frame.bones.items()}
        if humanoid is not None:
            for bone, j in BONE_INDEX.items():
                if bone != "Hips":
                    self.offsets[bone] = humanoid[j] - humanoid[BONE_INDEX[UNITY_PARENTS[bone]]]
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
    align = rest_alignment(rest)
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
