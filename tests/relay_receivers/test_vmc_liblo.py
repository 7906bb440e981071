"""pose_relay's VMC stream as liblo receives it, posed on the humanoid by an oracle of
our own (humanoid_oracle.py) and compared with the forward kinematics of the take
that pose_service replayed."""
import json
import sys

import numpy as np
import pytest

from conftest import RELAY, SOURCE_DIR, program_path, run_relay
from humanoid_oracle import (BONE_JOINTS, BRANCHES, CHILDREN, JOINT_INDEX, TPOSE_DIRECTIONS, ReceivedPose,
                             angle_deg, mirror_point, pose_differences, t_pose)
from zumavo.skeleton import JOINT_NAMES
from take_maker import make_take, write_take
from vmc_receiver import (LoopbackDatagrams, datagram_faults, decode_with_oscdump,
                          decode_with_pyliblo, group_frames, have_oscdump, have_pyliblo)

needs_pyliblo = pytest.mark.skipif(not have_pyliblo(), reason="python3-liblo is not installed")
RELAY_SECONDS = 3


def relay_to(service, *receivers, seconds=RELAY_SECONDS, options=()):
    vmc = [arg for receiver in receivers for arg in ("--vmc", receiver.address)]
    result = run_relay("--host", "127.0.0.1", "--port", service.port, *vmc, "--seconds", seconds,
                       *options, timeout=seconds + 60)
    streams = [receiver.stop() for receiver in receivers]
    assert result.returncode == 0, result.stderr
    return streams


def complete_frames(messages):
    frames = group_frames(messages)
    broken = [(i, f) for i, f in enumerate(frames) if not f.complete(BONE_JOINTS)]
    assert not broken, f"{len(broken)} of {len(frames)} frames incomplete, the first: {broken[0]}"
    return frames


def take_index(frame, take) -> int:
    """The take frame this received frame shows: its Hips sit at that frame's trans (unique)."""
    hips = mirror_point(frame.bones["Hips"][0])
    distances = np.linalg.norm(take["trans"] - hips, axis=1)
    index = int(np.argmin(distances))
    assert distances[index] < 1e-3, f"Hips at {hips} match no take frame ({distances[index]:.4f} m off)"
    return index


def other_avatar(path, rest):
    """The sample avatar file with every joint moved a little: a rig the relay must build from
    the file it is given, not from the sample's numbers."""
    avatar = json.loads((SOURCE_DIR / "sample_data" / "avatar_parsed_data.json").read_text())
    moved = rest + np.random.default_rng(5).uniform(-0.02, 0.02, rest.shape)
    avatar["skeleton"] = moved.tolist()
    path.write_text(json.dumps(avatar))
    return moved


@needs_pyliblo
def test_replayed_random_take_poses_the_humanoid_as_the_take(tmp_path, service_factory, rest):
    take = make_take(400, seed=20261217)  # longer than the run: no loop back to its start
    service = service_factory("--replay", program_path(write_take(tmp_path / "take.npy", take)))
    rest = other_avatar(tmp_path / "avatar.json", rest)
    receiver = LoopbackDatagrams()
    (datagrams,) = relay_to(service, receiver, options=("--avatar", program_path(tmp_path / "avatar.json")))

    assert datagrams, "no datagram arrived"
    assert datagram_faults(datagrams) == []
    messages, bundles = decode_with_pyliblo(datagrams)
    assert bundles == len(datagrams), "liblo did not take every datagram as a bundle"
    frames = complete_frames(messages)
    assert len(frames) >= 30, f"only {len(frames)} frames in {RELAY_SECONDS} s"

    indices = [take_index(frame, take) for frame in frames]
    assert indices[0] <= 5, f"the relay's first frame is take frame {indices[0]}"
    assert all(b > a for a, b in zip(indices, indices[1:])), f"frames out of order: {indices}"
    assert len(indices) >= (indices[-1] - indices[0] + 1) * 0.9, "more than a tenth of the frames lost"

    # Posed by the sent offsets, and as VSeeFace and the like pose their own T-posed model: from
    # the received rotations and the Hips' position alone.
    humanoid = t_pose(rest)
    for receiver, make_pose in (("sent offsets", ReceivedPose),
                                ("own humanoid", lambda frame: ReceivedPose(frame, humanoid))):
        worst = {}
        for frame, index in zip(frames, indices):
            np.testing.assert_allclose(frame.root[0], [0, 0, 0], atol=1e-6)
            np.testing.assert_allclose(frame.root[1], [0, 0, 0, 1], atol=1e-6)
            for kind, value in pose_differences(make_pose(frame), take[index], rest).items():
                if value > worst.get(kind, (0.0, None))[0]:
                    worst[kind] = (value, index)
        limits = {"tpose_m": 1e-4, "hips_m": 1e-3, "position_m": 1e-3, "bone_deg": 1.0, "rotation_deg": 1.0}
        over = {kind: worst[kind] for kind in limits if worst.get(kind, (0.0,))[0] > limits[kind]}
        assert not over, f"{receiver}: (worst, take frame) beyond {limits}: {over}"

    # T: seconds since the relay started, keeping the take's pace.
    times = np.array([frame.t for frame in frames])
    assert times[0] >= 0 and np.all(np.diff(times) > 0) and times[-1] < RELAY_SECONDS + 1
    take_span = take["arrival_s"][indices[-1]] - take["arrival_s"][indices[0]]
    assert times[-1] - times[0] == pytest.approx(take_span, abs=0.5)


def test_the_receivers_humanoid_stands_in_vrms_t_pose(rest):
    """The oracle's own humanoid, which the test above poses, is T-posed as VRM's: legs straight
    down, spine, neck and head straight up, collars and arms out sideways, feet forward, with
    the avatar's bone lengths."""
    t = t_pose(rest)
    for name, direction in TPOSE_DIRECTIONS.items():
        j = JOINT_INDEX[name]
        (c,) = CHILDREN[j]
        assert angle_deg(t[c] - t[j], direction) < 1e-6, name
    for name, (upper, left, right) in BRANCHES.items():
        j = JOINT_INDEX[name]
        assert angle_deg(t[JOINT_INDEX[upper]] - t[j], np.array([0.0, 1, 0])) < 1e-6, name
        across = t[JOINT_INDEX[left]] - t[JOINT_INDEX[right]]
        assert abs(across[2]) < 1e-12 and across[0] > 0, name  # square to forward, left on +x
    for c in range(1, 24):
        j = next(k for k in range(24) if c in CHILDREN[k])
        assert np.linalg.norm(t[c] - t[j]) == pytest.approx(np.linalg.norm(rest[c] - rest[j]), abs=1e-12), \
            JOINT_NAMES[c]


@needs_pyliblo
@pytest.mark.skipif(not have_oscdump(), reason="oscdump (liblo-tools) is not installed")
def test_walk_reaches_two_receivers_at_once(service_factory):
    service = service_factory()
    first, second = LoopbackDatagrams(), LoopbackDatagrams()
    first_datagrams, second_datagrams = relay_to(service, first, second, seconds=2)

    assert datagram_faults(first_datagrams) == [] and datagram_faults(second_datagrams) == []
    first_frames = complete_frames(decode_with_pyliblo(first_datagrams)[0])
    second_frames = complete_frames(decode_with_oscdump(second_datagrams))
    assert len(first_frames) >= 30
    # The same frames to both (oscdump prints six decimals).
    assert len(second_frames) == len(first_frames)
    for a, b in zip(first_frames, second_frames):
        assert b.t == pytest.approx(a.t, abs=1e-5)
        for bone, (position, rotation) in a.bones.items():
            np.testing.assert_allclose(b.bones[bone][0], position, atol=1e-5)
            np.testing.assert_allclose(b.bones[bone][1], rotation, atol=1e-5)
    # The walk's circle of radius 1.5 m, the pelvis 0.903 to 0.933 m up.
    for frame in first_frames:
        hips = mirror_point(frame.bones["Hips"][0])
        assert np.hypot(hips[0], hips[2]) == pytest.approx(1.5, abs=0.01)
        assert 0.90 <= hips[1] <= 0.94


@needs_pyliblo
def test_each_receiver_poses_its_own_performer_only(tmp_path, service_factory, rest):
    """Two performers, each replaying its own take, each with its own receiver: every frame a
    receiver gets is a frame of its performer's take, posed as that take, in order."""
    takes = {"0": make_take(400, seed=31), "3": make_take(400, seed=37)}
    replays = [arg for uid, take in takes.items()
               for arg in ("--replay", f"{uid}={program_path(write_take(tmp_path / f'take_{uid}.npy', take))}")]
    service = service_factory(*replays)
    receivers = {uid: LoopbackDatagrams() for uid in takes}
    vmc = [arg for uid, receiver in receivers.items() for arg in ("--vmc", f"{uid}={receiver.address}")]
    result = run_relay("--host", "127.0.0.1", "--port", service.port, "--uid", "0,3", *vmc,
                       "--seconds", 2, timeout=60)
    streams = {uid: receiver.stop() for uid, receiver in receivers.items()}
    assert result.returncode == 0, result.stderr

    for uid, datagrams in streams.items():
        assert datagram_faults(datagrams) == []
        frames = complete_frames(decode_with_pyliblo(datagrams)[0])
        assert len(frames) >= 30, f"uid {uid}: only {len(frames)} frames"
        # Frame 0 of both takes is the rest pose at the origin: the frames after it tell them apart.
        indices = [take_index(frame, takes[uid]) for frame in frames if take_index(frame, takes[uid]) > 0]
        assert indices and all(b > a for a, b in zip(indices, indices[1:])), f"uid {uid}: {indices}"
        for frame in frames:
            differences = pose_differences(ReceivedPose(frame), takes[uid][take_index(frame, takes[uid])], rest)
            assert differences["rotation_deg"] < 1.0, f"uid {uid}: {differences}"


@needs_pyliblo
def test_a_lost_performer_holds_up_no_other(service_factory):
    """The service drops uid 3's connections a second after each opens: uid 0's receiver gets its
    frames without a gap, uid 3's state on the page goes reconnecting and back to open, and its
    frames resume."""
    sys.path.insert(0, str(SOURCE_DIR / "tests" / "viewer"))
    from pose_service_process import Program
    from web_clients import read_socket  # a plain WebSocket client of the page

    service = service_factory("--rate", 100, "--drop", "3@1")
    receivers = {"0": LoopbackDatagrams(), "3": LoopbackDatagrams()}
    vmc = [arg for uid, receiver in receivers.items() for arg in ("--vmc", f"{uid}={receiver.address}")]
    relay = Program([RELAY, "--host", "127.0.0.1", "--port", service.port, "--uid", "0,3", *vmc,
                     "--web", "127.0.0.1:0", "--seconds", 5], ready=r"^Viewer at ")
    try:
        texts, _ = read_socket(relay.line_matching(r"^Viewer at (\S+)").group(1), 4.5)
        assert relay.process.wait(30) == 0
    finally:
        err = relay.stop()
    streams = {uid: receiver.stop() for uid, receiver in receivers.items()}

    states = {uid: [t for t in texts if t.get("type") == "state" and t.get("performer") == uid] for uid in receivers}
    words = {uid: [state["service"] for state in found] for uid, found in states.items()}
    first_open = words["0"].index("open")
    assert set(words["0"][first_open:]) == {"open"} and states["0"][-1]["reconnections"] == 0, words["0"]
    lost = words["3"].index("reconnecting", words["3"].index("open"))
    assert "open" in words["3"][lost:] and states["3"][-1]["reconnections"] >= 1, words["3"]

    times = {uid: np.array([f.t for f in complete_frames(decode_with_pyliblo(streams[uid])[0])]) for uid in streams}
    assert len(times["0"]) >= 300 and np.diff(times["0"]).max() < 0.08, err
    gaps = np.flatnonzero(np.diff(times["3"]) > 0.09)
    assert len(gaps) >= 1 and len(times["3"]) - gaps[0] > 50, f"uid 3's gaps after frames {gaps}"
