"""pose_relay's BVH file as Blender's importer reads it: every joint where the take's
forward kinematics puts it, in every frame, the near-gimbal ones included."""
import json
import pathlib
import shutil
import subprocess

import numpy as np
import pytest

from conftest import BVH_FRAME_TIME
from humanoid_oracle import forward_kinematics
from zumavo.skeleton import JOINT_NAMES, PARENTS

BLENDER = shutil.which("blender")
SCRIPT = pathlib.Path(__file__).with_name("blender_bvh_pose.py")
LEAVES = ("head", "left_foot", "right_foot", "left_hand", "right_hand")


def to_blender(points) -> np.ndarray:
    """Our y-up axes as Blender's importer turns them (forward -z, up y into its z up): (x, -z, y)."""
    points = np.asarray(points, dtype=np.float64)
    return np.stack([points[..., 0], -points[..., 2], points[..., 1]], -1)


@pytest.fixture(scope="module")
def converted(relay_bvh):
    """Blender's reading of pose_relay's BVH file: one Blender run for every check."""
    take, bvh = relay_bvh
    if BLENDER is None:
        pytest.skip("blender is not installed")
    reading = bvh.with_name("blender.json")
    run = subprocess.run([BLENDER, "-b", "--factory-startup", "--python", SCRIPT, "--",
                          bvh, str(len(take)), reading], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0 and reading.exists(), run.stdout[-3000:] + run.stderr[-3000:]
    return take, json.loads(reading.read_text())


def test_hierarchy_and_rest_pose_are_the_avatars(converted, rest):
    _, blender = converted
    bones = blender["bones"]
    assert set(bones) == set(JOINT_NAMES)
    for j, name in enumerate(JOINT_NAMES):
        assert bones[name]["parent"] == (JOINT_NAMES[PARENTS[j]] if PARENTS[j] >= 0 else None), name
        assert bones[name]["rotation_mode"] == "ZXY", name
    heads = np.array([bones[name]["rest_head"] for name in JOINT_NAMES])
    np.testing.assert_allclose(heads, to_blender(rest), atol=1e-4)
    # An End Site goes on along the incoming bone for half its length.
    for name in LEAVES:
        j = JOINT_NAMES.index(name)
        end = rest[j] + 0.5 * (rest[j] - rest[PARENTS[j]])
        np.testing.assert_allclose(bones[name]["rest_tail"], to_blender(end), atol=1e-4, err_msg=name)


def test_every_joint_is_where_the_take_puts_it(converted, rest):
    take, blender = converted
    heads = np.array([blender["bones"][name]["heads"] for name in JOINT_NAMES])  # (24, frames, 3)
    errors = np.empty((len(take), 24))
    for k in range(len(take)):
        _, positions = forward_kinematics(take[k], rest)
        errors[k] = np.linalg.norm(heads[:, k] - to_blender(positions), axis=-1)
    frame, joint = np.unravel_index(np.argmax(errors), errors.shape)
    assert errors.max() < 1e-3, (f"{errors.max() * 1000:.2f} mm off at frame {frame}, {JOINT_NAMES[joint]}; "
                                 f"frames over 1 mm: {sorted(set(np.nonzero(errors >= 1e-3)[0]))}")


def test_frame_time_is_the_takes_mean_arrival_interval(converted):
    _, blender = converted
    assert blender["fps_base"] / blender["fps"] == pytest.approx(BVH_FRAME_TIME, rel=1e-5)
