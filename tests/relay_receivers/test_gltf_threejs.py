"""pose_relay's binary glTF (--gltf) of two performers' takes as three.js's GLTFLoader reads it
(under node): the one animation played with one clip action moves every performer's tree of
joints to the forward kinematics of its own take's frames, on the takes' common timeline."""
import json
import os
import pathlib
import shutil
import subprocess

import numpy as np
import pytest

from conftest import program_path, run_relay
from humanoid_oracle import forward_kinematics
from take_maker import make_take, write_take
from zumavo.skeleton import JOINT_NAMES

NODE = shutil.which("node")
THREE = os.environ.get("ZUMAVO_THREE_DIR", "")
SCRIPT = pathlib.Path(__file__).with_name("threejs_gltf_pose.mjs")
STEP = 1 / 60
LATER_START = 20  # slots: uid 3's take starts a third of a second after uid 0's
SLOTS = [0, 10, 19, 20, 21, 40, 59, 60, 79]  # uid 3's lead, both moving, uid 0's tail


def test_one_clip_plays_every_performer_at_its_own_frames(tmp_path, rest):
    if NODE is None or not os.path.isfile(os.path.join(THREE, "package.json")):
        pytest.skip("node or the three package (scripts/install-deps.sh puts it in ~/.cache/zumavo/node) "
                    "is missing")
    first, later = make_take(60, seed=31), make_take(60, seed=32)
    later["arrival_s"] += LATER_START * STEP
    glb = tmp_path / "both.glb"
    result = run_relay("--take", program_path(write_take(tmp_path / "first.npy", first)),
                       "--take", "3=" + program_path(write_take(tmp_path / "later.npy", later)),
                       "--gltf", program_path(glb))
    assert result.returncode == 0, result.stderr
    times = tmp_path / "times.json"
    times.write_text(json.dumps([slot * STEP for slot in SLOTS]))
    out = tmp_path / "three.json"
    run = subprocess.run([NODE, SCRIPT, THREE, glb, times, out], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr[-3000:]
    positions = json.loads(out.read_text())["positions"]
    for uid, take, frames in [(0, first, [min(slot, 59) for slot in SLOTS]),
                              (3, later, [max(0, slot - LATER_START) for slot in SLOTS])]:
        got = np.array([positions[f"uid{uid}_{name}"] for name in JOINT_NAMES])  # (24, times, 3)
        expected = np.array([forward_kinematics(take[k], rest)[1] for k in frames])  # (times, 24, 3)
        error = np.linalg.norm(got.transpose(1, 0, 2) - expected, axis=-1)
        i, joint = np.unravel_index(np.argmax(error), error.shape)
        assert error.max() < 1e-3, f"uid {uid}: {error.max() * 1000:.3f} mm off at slot {SLOTS[i]}, {JOINT_NAMES[joint]}"
