"""pose_relay's BVH file as Blender's importer reads it: every joint where the take's
forward kinematics puts it, in every frame, the near-gimbal ones included."""
import json
import pathlib
import shutil
import subprocess

import numpy as np
import pytest

from conftest import BVH_FRAME_TIME, Service, program_path, run_relay
from humanoid_oracle import forward_kinematics
from take_maker import make_take, write_take
from zumavo.skeleton import JOINT_NAMES, PARENTS

BLENDER = shutil.which("blender")
SCRIPT = pathlib.Path(__file__).with_name("blender_bvh_pose.py")
LEAVES = ("head", "left_foot", "right_foot", "left_hand", "right_hand")


def to_blender(points) -> np.ndarray:
    """Our y-up axes as Blender's importer turns them (forward -z, up y into its z up): (x, -z, y)."""
    points = np.asarray(points, dtype=np.float64)
    return np.stack([points[..., 0], -points[..., 2], points[..., 1]], -1)


@pytest.fixture(scope="module")
def readings(relay_bvh, tmp_path_factory):
    """Blender's readings of two BVH files of pose_relay's, from one Blender run: the offline
    conversion of a take, and a live recording of pose_service replaying another take."""
    take, bvh = relay_bvh
    folder = tmp_path_factory.mktemp("live")
    live_take = make_take(400, seed=11)  # longer than the recording: no loop back to its start
    service = Service("--replay", program_path(write_take(folder / "take.npy", live_take)))
    try:
        live_bvh = folder / "live.bvh"
        result = run_relay("--host", "127.0.0.1", "--port", service.port, "--bvh",
                           program_path(live_bvh), "--seconds", 2)
    finally:
        service.stop()
    assert result.returncode == 0, result.stderr
    if BLENDER is None:
        pytest.skip("blender is not installed")
    outputs = [bvh.with_name("blender.json"), live_bvh.with_name("blender.json")]
    run = subprocess.run([BLENDER, "-b", "--factory-startup", "--python", SCRIPT, "--",
                          bvh, outputs[0], live_bvh, outputs[1]], capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0 and all(o.exists() for o in outputs), run.stdout[-3000:] + run.stderr[-3000:]
    return {"offline": (take, json.loads(outputs[0].read_text())),
            "live": (live_take, json.loads(outputs[1].read_text()))}


@pytest.fixture(scope="module")
def converted(readings):
    return readings["offline"]


def blender_heads(blender) -> np.ndarray:
    """(24, frames, 3): each joint's head in Blender's world at every frame, in our joint order."""
    return np.array([blender["bones"][name]["heads"] for name in JOINT_NAMES])


def joint_errors(heads, take, indices, rest) -> np.ndarray:
    """(frames, 24): the distance of each joint from where the take frame puts it."""
    return np.array([np.linalg.norm(heads[:, k] - to_blender(forward_kinematics(take[i], rest)[1]), axis=-1)
                     for k, i in enumerate(indices)])


def test_hierarchy_and_rest_pose_are_the_avatars(converted, rest):
    _, blender = converted
    bones = blender["bones"]
    assert set(bones) == set(JOINT_NAMES)
    for j, name in enumerate(JOINT_NAMES):
        assert bones[name]["parent"] == (JOINT_NAMES[PARENTS[j]] if PARENTS[j] >= 0 else None), name
        assert bones[name]["rotation_mode"] == "ZXY", name
    heads = np.array([bones[name]["rest_head"] for name in JOINT_NAMES])
    # The rest skeleton with the pelvis at the origin (ROOT OFFSET 0).
    np.testing.assert_allclose(heads, to_blender(rest - rest[0]), atol=1e-4)
    # An End Site goes on along the incoming bone for half its length.
    for name in LEAVES:
        j = JOINT_NAMES.index(name)
        end = rest[j] - rest[0] + 0.5 * (rest[j] - rest[PARENTS[j]])
        np.testing.assert_allclose(bones[name]["rest_tail"], to_blender(end), atol=1e-4, err_msg=name)


def test_every_joint_is_where_the_take_puts_it(converted, rest):
    take, blender = converted
    heads = blender_heads(blender)
    assert heads.shape[1] == len(take)
    errors = joint_errors(heads, take, range(len(take)), rest)
    frame, joint = np.unravel_index(np.argmax(errors), errors.shape)
    assert errors.max() < 1e-3, (f"{errors.max() * 1000:.2f} mm off at frame {frame}, {JOINT_NAMES[joint]}; "
                                 f"frames over 1 mm: {sorted(set(np.nonzero(errors >= 1e-3)[0]))}")


def test_live_recording_holds_the_replayed_frames_in_order(readings, rest):
    take, blender = readings["live"]
    heads = blender_heads(blender)
    assert heads.shape[1] >= 30, f"only {heads.shape[1]} frames in 2 s"
    # Each recorded frame names its take frame by where the pelvis is.
    pelvis = to_blender(take["trans"])
    indices = [int(np.argmin(np.linalg.norm(pelvis - heads[0, k], axis=1))) for k in range(heads.shape[1])]
    assert indices[0] <= 5 and all(b > a for a, b in zip(indices, indices[1:])), indices
    errors = joint_errors(heads, take, indices, rest)
    assert errors.max() < 1e-3, f"{errors.max() * 1000:.2f} mm off"
    # Frame Time from the service's timestamps: the replay keeps the take's 60 frames/s.
    assert blender["fps_base"] / blender["fps"] == pytest.approx(1 / 60, rel=0.05)


def test_frame_time_is_the_takes_mean_arrival_interval(converted):
    _, blender = converted
    assert blender["fps_base"] / blender["fps"] == pytest.approx(BVH_FRAME_TIME, rel=1e-5)
