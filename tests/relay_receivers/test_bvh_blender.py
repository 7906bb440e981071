"""pose_relay's BVH file as Blender's importer reads it: every joint where the take's
forward kinematics puts it, in every frame, the near-gimbal ones included."""
import json
import pathlib
import shutil
import subprocess
import tempfile
import time

import numpy as np
import pytest

from conftest import BVH_FRAME_TIME, RELAY, Service, command, program_path, run_relay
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


# Mixamo-style names by our joint's, as --bvh-names mixamo writes them.
MIXAMO = dict(zip(JOINT_NAMES, (
    "Hips", "LeftUpLeg", "RightUpLeg", "Spine", "LeftLeg", "RightLeg", "Spine1", "LeftFoot", "RightFoot",
    "Spine2", "LeftToeBase", "RightToeBase", "Neck", "LeftShoulder", "RightShoulder", "Head", "LeftArm",
    "RightArm", "LeftForeArm", "RightForeArm", "LeftHand", "RightHand", "LeftHandMiddle1", "RightHandMiddle1")))

HOLE = slice(50, 110)  # a second of the take missing
LIVE_SECONDS = 5


def take_with_a_hole(folder):
    take = make_take(150, seed=13)
    kept = np.delete(take, np.arange(HOLE.start, HOLE.stop))
    return take, write_take(folder / "hole.npy", kept)


def live_run_across_a_restart(folder, take):
    """pose_relay recording pose_service replaying `take`, the service killed after 1.5 s and
    started again on its port a second later: (BVH path, the relay's standard error)."""
    take_path = write_take(folder / "take.npy", take)
    service = Service("--replay", program_path(take_path))
    bvh = folder / "restart.bvh"
    with tempfile.TemporaryFile() as err:
        relay = subprocess.Popen(command(RELAY, "--host", "127.0.0.1", "--port", service.port, "--bvh",
                                         program_path(bvh), "--seconds", LIVE_SECONDS),
                                 stdout=subprocess.DEVNULL, stderr=err)
        again = None
        try:
            time.sleep(1.5)
            service.process.kill()
            service.process.wait()
            service.stop()
            time.sleep(1.0)
            again = Service("--replay", program_path(take_path), port=service.port)
            assert relay.wait(LIVE_SECONDS + 30) == 0
        finally:
            if relay.poll() is None:
                relay.kill()
                relay.wait()
            if again is not None:
                again.stop()
            err.seek(0)
            stderr = err.read().decode("utf-8", "replace").replace("\r\n", "\n")  # a Windows build's CRLF
    return bvh, stderr


@pytest.fixture(scope="module")
def readings(relay_bvh, tmp_path_factory):
    """Blender's readings of five BVH files of pose_relay's, from one Blender run: the offline
    conversion of a take, a live recording of pose_service replaying another take, the
    conversion of a take with a hole, a live recording across a killed and restarted
    service, and a short take converted with Mixamo names on a T-pose rest."""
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

    hole_take, hole_path = take_with_a_hole(folder)
    hole_bvh = folder / "hole.bvh"
    hole_run = run_relay("--take", program_path(hole_path), "--bvh", program_path(hole_bvh))
    assert hole_run.returncode == 0, hole_run.stderr

    restart_take = make_take(LIVE_SECONDS * 60 + 120, seed=17)
    restart_bvh, restart_err = live_run_across_a_restart(folder, restart_take)

    rig_take = make_take(8, seed=19, gimbal_share=0.5)
    rig_bvh = folder / "rig.bvh"
    rig_run = run_relay("--take", program_path(write_take(folder / "rig.npy", rig_take)), "--bvh",
                        program_path(rig_bvh), "--bvh-names", "mixamo", "--bvh-rest", "tpose")
    assert rig_run.returncode == 0, rig_run.stderr

    if BLENDER is None:
        pytest.skip("blender is not installed")
    files = [bvh, live_bvh, hole_bvh, restart_bvh, rig_bvh]
    outputs = [f.with_name(f.stem + ".blender.json") for f in files]
    run = subprocess.run([BLENDER, "-b", "--factory-startup", "--python", SCRIPT, "--",
                          *[str(x) for pair in zip(files, outputs) for x in pair]],
                         capture_output=True, text=True, timeout=180)
    assert run.returncode == 0 and all(o.exists() for o in outputs), run.stdout[-3000:] + run.stderr[-3000:]
    blender = [json.loads(o.read_text()) for o in outputs]
    return {"offline": (take, blender[0]),
            "live": (live_take, blender[1]),
            "hole": (hole_take, blender[2], hole_run.stderr),
            "restart": (restart_take, blender[3], restart_err),
            "rig": (rig_take, blender[4])}


@pytest.fixture(scope="module")
def converted(readings):
    return readings["offline"]


def blender_heads(blender, names=None) -> np.ndarray:
    """(24, frames, 3): each joint's head in Blender's world at every frame, in our joint order;
    names: the file's name for each of ours, when they are not ours."""
    return np.array([blender["bones"][names[name] if names else name]["heads"] for name in JOINT_NAMES])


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


def test_mixamo_names_on_a_t_pose_rest_keep_every_joint_in_place(readings, rest):
    take, blender = readings["rig"]
    bones = blender["bones"]
    assert set(bones) == set(MIXAMO.values())
    for j, name in enumerate(JOINT_NAMES):
        assert bones[MIXAMO[name]]["parent"] == (MIXAMO[JOINT_NAMES[PARENTS[j]]] if PARENTS[j] >= 0 else None)
    # At rest the arms reach out sideways (Blender's x is ours) and the legs hang straight down.
    for side, sign in (("Left", 1), ("Right", -1)):
        for chain, axis in ((("Arm", "ForeArm", "Hand", "HandMiddle1"), (sign, 0, 0)),
                            (("UpLeg", "Leg", "Foot"), (0, 0, -1))):
            heads = np.array([bones[side + bone]["rest_head"] for bone in chain])
            for bone in np.diff(heads, axis=0):
                np.testing.assert_allclose(bone / np.linalg.norm(bone), axis, atol=1e-5, err_msg=side + str(chain))
    heads = blender_heads(blender, MIXAMO)
    assert heads.shape[1] == len(take)
    errors = joint_errors(heads, take, range(len(take)), rest)
    assert errors.max() < 1e-4, f"{errors.max() * 1000:.3f} mm off"


def take_indices(heads, take) -> list[int]:
    """The take frame each recorded frame shows, by where its pelvis is (trans is unique per frame)."""
    pelvis = to_blender(take["trans"])
    return [int(np.argmin(np.linalg.norm(pelvis - heads[0, k], axis=1))) for k in range(heads.shape[1])]


def off_slot_steps(indices) -> dict:
    """{slot: step} where the take frame shown does not step by one."""
    return {k + 1: int(d) for k, d in enumerate(np.diff(indices)) if d != 1}


def on_their_slots(indices) -> bool:
    """Whether frames of a 60 Hz replay sit one slot apart: the take frame a slot shows is the
    previous slot's next, but where a busy machine held a slot or skipped a frame (at most a
    tenth of them), and never goes back."""
    steps = np.diff(indices)
    return bool(np.all(steps >= 0) and np.count_nonzero(steps == 1) >= 0.9 * len(steps))


def test_live_recording_holds_the_replayed_frames_in_order(readings, rest):
    take, blender = readings["live"]
    heads = blender_heads(blender)
    assert heads.shape[1] >= 30, f"only {heads.shape[1]} frames in 2 s"
    indices = take_indices(heads, take)
    # In order, each on the slot of its time.
    assert indices[0] <= 5 and on_their_slots(indices), (indices[0], len(indices), off_slot_steps(indices))
    errors = joint_errors(heads, take, indices, rest)
    assert errors.max() < 1e-3, f"{errors.max() * 1000:.2f} mm off"
    # Frame Time from the service's timestamps: the replay keeps the take's 60 frames/s.
    assert blender["fps_base"] / blender["fps"] == pytest.approx(1 / 60, rel=0.05)


def test_a_hole_in_a_take_keeps_its_time(readings, rest):
    take, blender, stderr = readings["hole"]
    heads = blender_heads(blender)
    assert blender["fps_base"] / blender["fps"] == pytest.approx(1 / 60, rel=1e-5)
    # Every slot: the take's frame of its time, or in the hole the last frame before it.
    assert heads.shape[1] == len(take)
    shown = [HOLE.start - 1 if HOLE.start <= k < HOLE.stop else k for k in range(len(take))]
    errors = joint_errors(heads, take, shown, rest)
    assert errors.max() < 2e-3, f"{errors.max() * 1000:.2f} mm off at frame {np.argmax(errors.max(axis=1))}"
    assert stderr == ("pose_relay: gap of 1.017 s at 0.817 s into the recording (a hole in the take): "
                      "60 frames hold the pose before it\n")


def test_a_live_recording_across_a_restarted_service_keeps_its_time(readings, rest):
    take, blender, stderr = readings["restart"]
    frame_time = blender["fps_base"] / blender["fps"]
    assert frame_time == pytest.approx(1 / 60, rel=0.03), "Frame Time is not the service's 60 frames/s"
    heads = blender_heads(blender)
    slots = heads.shape[1]
    # The recording lasts as long as the run did, less the connecting.
    assert LIVE_SECONDS - 1.0 <= slots * frame_time <= LIVE_SECONDS + 0.2, slots
    indices = take_indices(heads, take)
    assert joint_errors(heads, take, indices, rest).max() < 1e-3
    # The second connection replays the take from its start: where the index falls back.
    restart = next(k for k in range(1, slots) if indices[k] < indices[k - 1])
    first = restart - 1
    while first > 0 and indices[first - 1] == indices[restart - 1]:
        first -= 1  # the slots that hold the last pose before the drop
    held = restart - first - 1
    assert held >= 30, f"the service was away a second, {held} slots hold the pose"
    # Both connections' frames on the slots of their own times.
    for start, stop in ((0, first + 1), (restart, slots)):
        assert on_their_slots(indices[start:stop]), (start, stop, off_slot_steps(indices[start:stop]))
    gap_lines = [line for line in stderr.splitlines() if "gap of" in line]
    assert len(gap_lines) == 1 and "the connection was lost and made again" in gap_lines[0], stderr
    assert f": {held} frames hold the pose" in gap_lines[0], (held, stderr)
    said_s = float(gap_lines[0].split("gap of ")[1].split(" s")[0])
    assert said_s == pytest.approx((held + 1) * frame_time, abs=2.5 * frame_time)


def test_frame_time_is_the_takes_mean_arrival_interval(converted):
    _, blender = converted
    assert blender["fps_base"] / blender["fps"] == pytest.approx(BVH_FRAME_TIME, rel=1e-5)
