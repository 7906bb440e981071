"""pose_relay's VRM Animation (--vrma) as @pixiv/three-vrm-animation loads it (under node, with
three.js's GLTFLoader): its normalized tracks, applied by three-vrm to a T-posed VRM humanoid,
point every bone as the take's forward kinematics does, with the hips at the pelvis, at the
frames' times (across a hole in the take)."""
import json
import os
import pathlib
import shutil
import subprocess

import numpy as np
import pytest

from conftest import program_path, run_relay
from humanoid_oracle import (BONE_JOINTS, CHILDREN, angle_deg, forward_kinematics, rest_alignment,
                             rotation_angle_deg, t_pose)
from take_maker import make_take, write_take
from zumavo.skeleton import JOINT_NAMES, PARENTS, quat_to_matrix

NODE = shutil.which("node")
THREE = os.environ.get("ZUMAVO_THREE_DIR", "")
SCRIPT = pathlib.Path(__file__).with_name("threejs_vrma_pose.mjs")
HOLE = (50, 110)  # frames 50 to 109 of 150 missing, a second
STEP = 1 / 60
FRAMES = [0, 1, 17, 49, 110, 111, 149]  # before the hole, its edges, the last
HELD_SLOTS = [60, 80, 109]  # inside the hole: frame 49's pose
# VRM's humanoid bone names, lowerCamelCase, by our joint's.
VRM_BONES = {joint: bone[0].lower() + bone[1:] for bone, joint in BONE_JOINTS.items()}


@pytest.fixture(scope="module")
def reading(tmp_path_factory, rest):
    if NODE is None or not os.path.isfile(os.path.join(THREE, "package.json")):
        pytest.skip("node or the three package (scripts/install-deps.sh puts it in ~/.cache/zumavo/node) "
                    "is missing")
    folder = tmp_path_factory.mktemp("vrma")
    take = make_take(150, seed=13)
    kept = np.delete(take, np.arange(*HOLE))
    vrma = folder / "hole.vrma"
    result = run_relay("--take", program_path(write_take(folder / "hole.npy", kept)), "--vrma", program_path(vrma))
    assert result.returncode == 0, result.stderr
    assert sorted(p.name for p in folder.iterdir()) == ["hole.npy", "hole.vrma"], "a file left beside"

    humanoid = folder / "humanoid.json"
    humanoid.write_text(json.dumps({
        "names": list(JOINT_NAMES), "parents": [int(p) for p in PARENTS],
        "bones": {VRM_BONES[name]: name for name in JOINT_NAMES if name in VRM_BONES},
        "tpose": t_pose(rest).tolist(),
        "times": [k * STEP for k in FRAMES + HELD_SLOTS]}))
    out = folder / "three.json"
    run = subprocess.run([NODE, SCRIPT, THREE, vrma, humanoid, out], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0 and out.exists(), run.stdout[-3000:] + run.stderr[-3000:]
    assert "VRMAnimationLoaderPlugin" not in run.stderr, run.stderr  # its warnings: a file it doubts
    return take, json.loads(out.read_text())


def test_every_humanoid_bone_has_a_rotation_track_and_the_hips_a_translation(reading):
    _, result = reading
    assert sorted(result["tracks"]["rotation"]) == sorted(VRM_BONES.values())
    assert result["tracks"]["translation"] == ["hips"]
    assert result["duration"] == pytest.approx(149 * STEP, abs=1e-5)


def worst(result, take, frames, rest, offset):
    """The worst bone direction and whole rotation (degrees) and hips distance (metres)."""
    tpose, align = t_pose(rest), rest_alignment(rest)
    positions = {name: np.array(result["positions"][name]) for name in JOINT_NAMES}
    rotations = {name: np.array(result["rotations"][name]) for name in JOINT_NAMES}
    bone_deg = rotation_deg = hips_m = 0.0
    for i, k in enumerate(frames):
        g, p = forward_kinematics(take[k], rest)
        hips_m = max(hips_m, float(np.linalg.norm(positions["pelvis"][offset + i] - p[0])))
        for j, name in enumerate(JOINT_NAMES):
            for c in CHILDREN[j]:
                got = positions[JOINT_NAMES[c]][offset + i] - positions[name][offset + i]
                bone_deg = max(bone_deg, angle_deg(got, g[j] @ (rest[c] - rest[j])))
                assert np.linalg.norm(got) == pytest.approx(np.linalg.norm(tpose[c] - tpose[j]), abs=1e-5)
            if name in VRM_BONES:
                rotation_deg = max(rotation_deg, rotation_angle_deg(quat_to_matrix(rotations[name][offset + i]),
                                                                    g[j] @ align[j]))
    return bone_deg, rotation_deg, hips_m


def test_every_bone_points_as_forward_kinematics_at_its_frames_time(reading, rest):
    take, result = reading
    bone_deg, rotation_deg, hips_m = worst(result, take, FRAMES, rest, 0)
    assert bone_deg < 2, f"a bone {bone_deg:.3f} degrees off"
    assert rotation_deg < 2, f"a bone turned {rotation_deg:.3f} degrees off"
    assert hips_m < 1e-3, f"the hips {hips_m * 1000:.3f} mm from the pelvis"


def test_the_hole_holds_the_pose_before_it(reading, rest):
    take, result = reading
    bone_deg, rotation_deg, hips_m = worst(result, take, [49] * len(HELD_SLOTS), rest, len(FRAMES))
    assert bone_deg < 2 and rotation_deg < 2 and hips_m < 1e-3, (bone_deg, rotation_deg, hips_m)
