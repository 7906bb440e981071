"""pose_relay's binary glTF (--gltf) as Blender's glTF importer reads it: every joint where the
take's forward kinematics puts it, at the frame's time on the stream's clock, across a hole in
the take (whose time the file keeps, holding the pose before it) and for jittered arrival times."""
import json
import pathlib
import shutil
import subprocess

import numpy as np
import pytest

from conftest import BVH_FRAME_TIME, program_path, run_relay
from humanoid_oracle import forward_kinematics
from take_maker import make_take, write_take
from zumavo.skeleton import JOINT_NAMES

BLENDER = shutil.which("blender")
SCRIPT = pathlib.Path(__file__).with_name("blender_gltf_pose.py")
HOLE = (50, 110)  # frames 50 to 109 of 150 missing, a second
STEP = 1 / 60


def to_blender(points) -> np.ndarray:
    """glTF's y up, +z forward as Blender's importer turns them into its z up: (x, -z, y)."""
    points = np.asarray(points, dtype=np.float64)
    return np.stack([points[..., 0], -points[..., 2], points[..., 1]], -1)


def read(glb, times):
    out = glb.with_suffix(".blender.json")
    run = subprocess.run([BLENDER, "-b", "--factory-startup", "--python", SCRIPT, "--", str(glb), str(out),
                          *map(repr, times)], capture_output=True, text=True, timeout=180)
    assert run.returncode == 0 and out.exists(), run.stdout[-3000:] + run.stderr[-3000:]
    reading = json.loads(out.read_text())
    assert sorted(reading["positions"]) == sorted(JOINT_NAMES)
    return np.array([reading["positions"][name] for name in JOINT_NAMES])  # (24, times, 3)


def worst_error(positions, take, frames, rest):
    errors = np.array([np.linalg.norm(positions[:, i] - to_blender(forward_kinematics(take[k], rest)[1]), axis=-1)
                       for i, k in enumerate(frames)])
    i, joint = np.unravel_index(np.argmax(errors), errors.shape)
    return errors.max(), f"{errors.max() * 1000:.3f} mm off at take frame {frames[i]}, {JOINT_NAMES[joint]}"


@pytest.fixture(scope="module")
def hole(tmp_path_factory):
    if BLENDER is None:
        pytest.skip("blender is not installed")
    folder = tmp_path_factory.mktemp("gltf_hole")
    take = make_take(150, seed=13)
    kept = np.delete(take, np.arange(*HOLE))
    glb = folder / "hole.glb"
    result = run_relay("--take", program_path(write_take(folder / "hole.npy", kept)), "--gltf", program_path(glb))
    assert result.returncode == 0, result.stderr
    assert "gap of 1.017 s at 0.817 s" in result.stderr
    assert result.stdout == f"Wrote 150 frames to {program_path(glb)}\n"
    assert sorted(p.name for p in folder.iterdir()) == ["hole.glb", "hole.npy"], "a file left beside"
    # One Blender run: frames before the hole, the last one before it, the first after it, the
    # last; then slots inside the hole.
    positions = read(glb, [k * STEP for k in FRAMES + HELD_SLOTS])
    return take, positions[:, :len(FRAMES)], positions[:, len(FRAMES):]


FRAMES = [0, 1, 17, 49, 110, 111, 149]
HELD_SLOTS = [60, 80, 109]


def test_every_joint_at_its_frames_time_across_a_hole(hole, rest):
    take, positions, _ = hole
    error, where = worst_error(positions, take, FRAMES, rest)
    assert error < 1e-3, where


def test_the_hole_holds_the_pose_before_it(hole, rest):
    take, _, held = hole
    # Frame 49's pose, as the BVH file's slots in the hole hold it.
    error, where = worst_error(held, take, [49] * len(HELD_SLOTS), rest)
    assert error < 1e-3, where


def test_jittered_arrivals_are_keyed_on_the_streams_step(tmp_path, rest):
    if BLENDER is None:
        pytest.skip("blender is not installed")
    take = make_take(48, seed=7, gimbal_share=0.5, interval_s=BVH_FRAME_TIME, jitter=0.3)
    glb = tmp_path / "jitter.glb"
    result = run_relay("--take", program_path(write_take(tmp_path / "take.npy", take)), "--gltf", program_path(glb))
    assert result.returncode == 0, result.stderr
    frames = list(range(0, 48, 5)) + [47]
    positions = read(glb, [k * BVH_FRAME_TIME for k in frames])
    error, where = worst_error(positions, take, frames, rest)
    assert error < 1e-3, where
