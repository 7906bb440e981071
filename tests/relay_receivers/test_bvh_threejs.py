"""pose_relay's BVH file as three.js's BVHLoader reads it (under node): a second
reader beside Blender's, which composes the rotations and offsets its own way."""
import json
import os
import pathlib
import shutil
import subprocess

import numpy as np
import pytest

from conftest import BVH_FRAME_TIME
from humanoid_oracle import forward_kinematics
from zumavo.skeleton import JOINT_NAMES, PARENTS

NODE = shutil.which("node")
THREE = os.environ.get("ZUMAVO_THREE_DIR", "")
SCRIPT = pathlib.Path(__file__).with_name("threejs_bvh_pose.mjs")


@pytest.fixture(scope="module")
def reading(relay_bvh, rest):
    take, bvh = relay_bvh
    if NODE is None or not os.path.isfile(os.path.join(THREE, "package.json")):
        pytest.skip("node or the three package (scripts/install-deps.sh puts it in ~/.cache/zumavo/node) "
                    "is missing")
    out = bvh.with_name("three.json")
    run = subprocess.run([NODE, SCRIPT, THREE, bvh, out], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0 and out.exists(), run.stdout[-3000:] + run.stderr[-3000:]
    result = json.loads(out.read_text())
    heads = np.array([result["heads"][name] for name in JOINT_NAMES]) / 100  # (24, frames, 3), metres
    expected = np.array([forward_kinematics(take[k], rest)[1] for k in range(len(take))]).transpose(1, 0, 2)
    return result, heads, expected


def test_hierarchy_and_frame_times(reading):
    result, heads, expected = reading
    assert heads.shape == expected.shape
    assert result["parents"] == {name: (JOINT_NAMES[PARENTS[j]] if PARENTS[j] >= 0 else None)
                                 for j, name in enumerate(JOINT_NAMES)}
    np.testing.assert_allclose(np.diff(result["times"]), BVH_FRAME_TIME, rtol=1e-5)


def test_every_joint_relative_to_the_pelvis_is_where_the_take_puts_it(reading):
    _, heads, expected = reading
    errors = np.linalg.norm((heads - heads[0]) - (expected - expected[0]), axis=-1)
    joint, frame = np.unravel_index(np.argmax(errors), errors.shape)
    assert errors.max() < 1e-3, f"{errors.max() * 1000:.2f} mm off at frame {frame}, {JOINT_NAMES[joint]}"


# three.js adds the ROOT OFFSET to the root's position channels, Blender does not: the
# relay writes a ROOT OFFSET of 0, which both read alike.
def test_pelvis_is_at_the_takes_trans(reading):
    _, heads, expected = reading
    errors = np.linalg.norm(heads[0] - expected[0], axis=-1)
    assert errors.max() < 1e-3, (
        f"three.js puts the pelvis {np.round((heads[0] - expected[0]).mean(axis=0), 4)} m from trans")
