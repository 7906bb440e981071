"""pose_relay's binary glTF (--gltf) as Blender's glTF importer reads it: every joint where the
take's forward kinematics puts it, at the frame's time on the stream's clock, across a hole in
the take (whose time the file keeps, holding the pose before it), for jittered arrival times, for
a live recording of pose_service replaying a take, and for two performers' takes in one file
(a tree of joints each, on one timeline)."""
import json
import pathlib
import shutil
import struct
import subprocess

import numpy as np
import pytest

from conftest import BVH_FRAME_TIME, Service, program_path, run_relay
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


def read_all(jobs, folder, names=JOINT_NAMES):
    """One Blender run for every (glb, times): (joints, times, 3) positions for each, the joints
    (objects) named `names`; with the objects' last keys when asked."""
    requests = [{"glb": str(glb), "out": str(glb.with_suffix(".blender.json")), "times": [float(t) for t in times]}
                for glb, times in jobs]
    jobs_path = folder / "jobs.json"
    jobs_path.write_text(json.dumps(requests))
    run = subprocess.run([BLENDER, "-b", "--factory-startup", "--python", SCRIPT, "--", str(jobs_path)],
                         capture_output=True, text=True, timeout=180)
    outs = [pathlib.Path(job["out"]) for job in requests]
    assert run.returncode == 0 and all(o.exists() for o in outs), run.stdout[-3000:] + run.stderr[-3000:]
    readings = []
    for out in outs:
        reading = json.loads(out.read_text())
        assert sorted(reading["positions"]) == sorted(names)
        readings.append(np.array([reading["positions"][name] for name in names]))
    if names is not JOINT_NAMES:
        return readings, json.loads(outs[0].read_text())["last_frames"]
    return readings


def worst_error(positions, take, frames, rest):
    errors = np.array([np.linalg.norm(positions[:, i] - to_blender(forward_kinematics(take[k], rest)[1]), axis=-1)
                       for i, k in enumerate(frames)])
    i, joint = np.unravel_index(np.argmax(errors), errors.shape)
    return errors.max(), f"{errors.max() * 1000:.3f} mm off at take frame {frames[i]}, {JOINT_NAMES[joint]}"


FRAMES = [0, 1, 17, 49, 110, 111, 149]  # before the hole, the last before it, the first after it, the last
HELD_SLOTS = [60, 80, 109]  # inside the hole: frame 49's pose, as the BVH file's slots there hold it
JITTER_FRAMES = list(range(0, 48, 5)) + [47]


def key_times(glb) -> np.ndarray:
    """The animation's key times, from the .glb's JSON and binary chunks."""
    data = glb.read_bytes()
    json_length = struct.unpack_from("<I", data, 12)[0]
    gltf = json.loads(data[20:20 + json_length])
    accessor = gltf["accessors"][gltf["animations"][0]["samplers"][0]["input"]]
    view = gltf["bufferViews"][accessor["bufferView"]]
    return np.frombuffer(data, np.float32, accessor["count"], 20 + json_length + 8 + view["byteOffset"])


@pytest.fixture(scope="module")
def readings(tmp_path_factory):
    """Blender's readings of three .glb files of pose_relay's, in one Blender run: a take with a
    hole, a take with jittered arrival times, and a live recording of pose_service replaying a take."""
    folder = tmp_path_factory.mktemp("gltf")
    hole_take = make_take(150, seed=13)
    kept = np.delete(hole_take, np.arange(*HOLE))
    hole = folder / "hole.glb"
    result = run_relay("--take", program_path(write_take(folder / "hole.npy", kept)), "--gltf", program_path(hole))
    assert result.returncode == 0, result.stderr
    assert "gap of 1.017 s at 0.817 s" in result.stderr
    assert result.stdout == f"Wrote 150 frames to {program_path(hole)}\n"
    assert sorted(p.name for p in folder.iterdir()) == ["hole.glb", "hole.npy"], "a file left beside"

    jitter_take = make_take(48, seed=7, gimbal_share=0.5, interval_s=BVH_FRAME_TIME, jitter=0.3)
    jitter = folder / "jitter.glb"
    result = run_relay("--take", program_path(write_take(folder / "jitter.npy", jitter_take)), "--gltf",
                       program_path(jitter))
    assert result.returncode == 0, result.stderr

    live_take = make_take(400, seed=11)  # longer than the recording: no loop back to its start
    service = Service("--replay", program_path(write_take(folder / "live.npy", live_take)))
    live = folder / "live.glb"
    try:
        result = run_relay("--host", "127.0.0.1", "--port", service.port, "--gltf", program_path(live),
                           "--seconds", 2)
    finally:
        service.stop()
    assert result.returncode == 0, result.stderr
    times = key_times(live)
    assert len(times) >= 30 and np.all(np.diff(times) > 0), times
    live_keys = list(range(0, len(times), 7)) + [len(times) - 1]

    if BLENDER is None:
        pytest.skip("blender is not installed")
    hole_positions, jitter_positions, live_positions = read_all(
        [(hole, [k * STEP for k in FRAMES + HELD_SLOTS]),
         (jitter, [k * BVH_FRAME_TIME for k in JITTER_FRAMES]),
         (live, [times[k] for k in live_keys])], folder)
    return {"hole": (hole_take, hole_positions[:, :len(FRAMES)], hole_positions[:, len(FRAMES):]),
            "jitter": (jitter_take, jitter_positions),
            "live": (live_take, live_positions)}


def test_every_joint_at_its_frames_time_across_a_hole(readings, rest):
    take, positions, _ = readings["hole"]
    error, where = worst_error(positions, take, FRAMES, rest)
    assert error < 1e-3, where


def test_the_hole_holds_the_pose_before_it(readings, rest):
    take, _, held = readings["hole"]
    error, where = worst_error(held, take, [49] * len(HELD_SLOTS), rest)
    assert error < 1e-3, where


def test_jittered_arrivals_are_keyed_on_the_streams_step(readings, rest):
    take, positions = readings["jitter"]
    error, where = worst_error(positions, take, JITTER_FRAMES, rest)
    assert error < 1e-3, where


def test_a_live_recording_keys_the_replayed_frames_in_order(readings, rest):
    take, positions = readings["live"]
    # Each key is a frame of the take, named by its trans (unique per frame): the pelvis.
    frames = [int(np.argmin(np.linalg.norm(to_blender(take["trans"]) - positions[0, i], axis=-1)))
              for i in range(positions.shape[1])]
    assert frames == sorted(frames), frames
    error, where = worst_error(positions, take, frames, rest)
    assert error < 1e-3, where


LATER_START = 15  # slots: uid 3's take starts a quarter of a second after uid 0's
LATER_HOLE = (20, 40)  # frames of uid 3's take missing
SLOTS = [0, 5, 14, 15, 30, 34, 35, 45, 54, 55, 89, 90, 104]  # the lead, the hole, the tail, the last


def later_frame(slot):
    """The frame of uid 3's take (as kept, without the hole) that slot shows."""
    f = max(0, slot - LATER_START)
    return f if f < LATER_HOLE[0] else LATER_HOLE[0] - 1 if f < LATER_HOLE[1] else f - (LATER_HOLE[1] - LATER_HOLE[0])


@pytest.fixture(scope="module")
def performers(tmp_path_factory):
    """Blender's reading of one .glb of two performers' takes: uid 0's 90 frames, and uid 3's,
    which start 15 slots later and have a hole."""
    folder = tmp_path_factory.mktemp("performers")
    first = make_take(90, seed=21)
    later = make_take(90, seed=22)
    later["arrival_s"] += LATER_START * STEP
    later = np.delete(later, np.arange(*LATER_HOLE))
    glb = folder / "both.glb"
    result = run_relay("--take", program_path(write_take(folder / "first.npy", first)),
                       "--take", "3=" + program_path(write_take(folder / "later.npy", later)),
                       "--gltf", program_path(glb))
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"Wrote 105 frames to {program_path(glb)}\n"
    assert result.stderr.startswith("pose_relay: uid 3: gap of 0.350 s at 0.567 s"), result.stderr
    if BLENDER is None:
        pytest.skip("blender is not installed")
    names = [f"uid{uid}_{name}" for uid in (0, 3) for name in JOINT_NAMES]
    (positions,), last_frames = read_all([(glb, [k * STEP for k in SLOTS])], folder, names)
    return first, later, positions[:24], positions[24:], last_frames


def test_each_performer_is_a_tree_of_joints_at_its_own_frames(performers, rest):
    first, later, first_positions, later_positions, _ = performers
    error, where = worst_error(first_positions, first, [min(slot, 89) for slot in SLOTS], rest)
    assert error < 1e-3, "uid 0: " + where
    error, where = worst_error(later_positions, later, [later_frame(slot) for slot in SLOTS], rest)
    assert error < 1e-3, "uid 3: " + where


def test_every_performer_lasts_the_whole_take(performers):
    *_, last_frames = performers
    assert len(last_frames) == 48
    assert np.allclose(list(last_frames.values()), 104, atol=1e-3), last_frames  # slot 104 at 60 frames/s
