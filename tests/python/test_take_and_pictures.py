"""Recording, replaying through pose_service, and the pictures."""
import os
import pathlib
import re
import signal
import stat
import subprocess
import sys
import time

import numpy as np
import pytest

import zumavo
from conftest import SERVICE, SOURCE_DIR, Service, run_zumavo


@pytest.fixture
def take_path(tmp_path, service):
    path = tmp_path / "take.npy"
    result = run_zumavo("record", path, "--host", "127.0.0.1", "--port", service.port,
                        "--seconds", 1.0)
    assert result.returncode == 0, result.stderr
    return path


def test_record_then_replay_gives_the_same_poses(tmp_path, take_path, service_factory):
    take = zumavo.load_take(take_path)
    assert take.dtype == zumavo.TAKE_DTYPE and 40 <= len(take) <= 70
    assert take["arrival_s"][0] == 0 and np.all(np.diff(take["arrival_s"]) >= 0)

    replay = service_factory("--replay", take_path, "--frames", len(take) + 10)
    again = tmp_path / "again.npy"
    result = run_zumavo("record", again, "--host", "127.0.0.1", "--port", replay.port,
                        "--seconds", 5.0)
    assert result.returncode == 0, result.stderr
    replayed = zumavo.load_take(again)
    assert len(replayed) == len(take) + 10
    # Fresh numbering, the recorded poses, and after the end the take again from its start.
    assert list(replayed["sequence"]) == list(range(1, len(take) + 11))
    for field in ("trans", "root_quat_xyzw", "joint_quats"):
        assert np.array_equal(replayed[field][: len(take)], take[field])
        assert np.array_equal(replayed[field][len(take):], take[field][:10])
    # At the recorded timing: the replay of the take lasts about as long as the take.
    duration = replayed["arrival_s"][len(take) - 1]
    assert duration == pytest.approx(take["arrival_s"][-1], abs=0.25)


def test_flooded_replay_gives_the_take_in_order(take_path, service_factory):
    take = zumavo.load_take(take_path)
    count = 3 * len(take) + 7  # the take over and over, across the flood's batches
    flood = service_factory("--replay", take_path, "--flood", "--frames", count)
    with zumavo.Client("127.0.0.1", flood.port) as client:
        frames = [frame for _, frame in zip(range(count), client.frames(timeout=5))]
    got = zumavo.frames_to_array(frames)
    assert list(got["sequence"]) == list(range(1, count + 1))
    expected = np.resize(take, count)
    for field in ("trans", "root_quat_xyzw", "joint_quats"):
        assert np.array_equal(got[field], expected[field])


def _bad_takes(good_file: bytes, good: np.ndarray):
    decreasing = good.copy()
    decreasing["arrival_s"][3] = -1.0
    return {
        "truncated": good_file[:-100],
        "header only": good_file[: len(good_file) - good.nbytes],
        "not npy": b"trans,root\n1,2\n",
        "other dtype": _npy(np.zeros((4, 3), np.float32)),
        "no frames": _npy(good[:0]),
        "arrival goes back": _npy(decreasing),
    }


def _npy(array):
    import io
    out = io.BytesIO()
    np.save(out, array)
    return out.getvalue()


def test_a_bad_take_is_refused_before_listening(tmp_path, take_path):
    cases = _bad_takes(take_path.read_bytes(), zumavo.load_take(take_path))
    for name, content in cases.items():
        path = tmp_path / "bad.npy"
        path.write_bytes(content)
        result = subprocess.run([SERVICE, "--port", "0", "--max-seconds", "5", "--replay", path],
                                capture_output=True, text=True, timeout=10)
        assert result.returncode == 2, name
        assert result.stdout == "", f"{name}: nothing may listen"
        assert f"cannot replay {path}" in result.stderr, name
    # The clear reason for the common case.
    path.write_bytes(cases["truncated"])
    result = subprocess.run([SERVICE, "--port", "0", "--replay", path], capture_output=True,
                            text=True, timeout=10)
    assert "truncated" in result.stderr


def test_frames_saved_as_a_take_read_back_the_same(tmp_path, service_factory):
    service = service_factory("--frames", 30, "--rate", 500)
    with zumavo.Client("127.0.0.1", service.port, max_lag=None) as client:
        stream = client.frames(timeout=5)
        frames = []
        with pytest.raises(zumavo.ConnectionLost):
            for frame in stream:
                frames.append(frame)
    zumavo.save_take(tmp_path / "list.npy", frames)
    take = zumavo.load_take(tmp_path / "list.npy")
    assert list(take["sequence"]) == list(range(1, 31))
    for field in zumavo.FRAME_DTYPE.names:
        np.testing.assert_array_equal(take[field], zumavo.frames_to_array(frames)[field])
    np.testing.assert_allclose(take["arrival_s"], [f.arrival - frames[0].arrival for f in frames])
    # A take array goes through as it is; a generator of frames too.
    zumavo.save_take(tmp_path / "array.npy", take)
    assert zumavo.load_take(tmp_path / "array.npy").tobytes() == take.tobytes()
    zumavo.save_take(tmp_path / "generator.npy", (f for f in frames[:5]))
    assert len(zumavo.load_take(tmp_path / "generator.npy")) == 5


class _FramesOf(list):
    """The first three frames of a take as zumavo.Frame objects (arrival times
    its arrival_s); `path` the take's file."""

    def __init__(self, path):
        super().__init__(zumavo.Frame(row.tobytes()[:zumavo.FRAME_SIZE], float(row["arrival_s"]))
                         for row in zumavo.load_take(path)[:3])
        self.path = path


def test_takes_saved_with_a_common_origin_keep_it_and_replay_from_their_first_frame(
        tmp_path, take_path, service_factory):
    # Two performers on one clock: the second's first frame came 5 s after the first's.
    take = zumavo.load_take(take_path)
    early = [zumavo.Frame(row.tobytes()[:zumavo.FRAME_SIZE], 1000.0 + row["arrival_s"]) for row in take]
    late = [zumavo.Frame(row.tobytes()[:zumavo.FRAME_SIZE], 1005.0 + row["arrival_s"]) for row in take]
    zumavo.save_take(tmp_path / "early.npy", early, origin=1000.0)
    zumavo.save_take(tmp_path / "late.npy", late, origin=1000.0)
    np.testing.assert_allclose(zumavo.load_take(tmp_path / "early.npy")["arrival_s"], take["arrival_s"])
    kept = zumavo.load_take(tmp_path / "late.npy")
    np.testing.assert_allclose(kept["arrival_s"], take["arrival_s"] + 5.0)
    # Saved again as an array, the common clock stays.
    zumavo.save_take(tmp_path / "again.npy", kept)
    assert zumavo.load_take(tmp_path / "again.npy").tobytes() == kept.tobytes()
    # pose_service times a replay from the take's own first frame: no 5 s wait.
    replay = service_factory("--replay", tmp_path / "late.npy", "--frames", 3)
    with zumavo.Client("127.0.0.1", replay.port) as client:
        got = [frame.sequence for _, frame in zip(range(3), client.frames(timeout=2))]
    assert got == [1, 2, 3]


@pytest.mark.parametrize("given, options, refused, words", [
    (lambda frames: zumavo.frames_to_array(frames), {}, TypeError, "it has no arrival times, pass the frames"),
    (lambda frames: np.zeros((3, 4)), {}, TypeError, "got an array of float64 of shape (3, 4)"),
    (lambda frames: np.zeros((2, 2), zumavo.TAKE_DTYPE), {}, ValueError, "one-dimensional"),
    (lambda frames: frames[0], {}, TypeError, "got a value of type Frame"),
    (lambda frames: "take.npy", {}, TypeError, "got a value of type str"),
    (lambda frames: [frames[0], 7], {}, TypeError, "item 1 is a value of type int"),
    (lambda frames: [zumavo.Frame(frames[0].tobytes())], {}, ValueError, "has no arrival time"),
    (lambda frames: [], {}, ValueError, "no frames to save"),
    # The common origin of takes recorded together: a time, not after the first frame.
    (lambda frames: frames, {"origin": 1e9}, ValueError, "after the first frame's arrival"),
    (lambda frames: frames, {"origin": float("nan")}, ValueError, "origin nan is not a finite time"),
    (lambda frames: frames, {"origin": True}, TypeError, "origin must be a time.monotonic() time"),
    (lambda frames: frames, {"origin": "0"}, TypeError, "not str"),
    (lambda frames: zumavo.load_take(frames.path), {"origin": 0.0}, TypeError,
     "a take array keeps its own arrival_s"),
])
def test_save_take_refuses_anything_else_in_one_line(tmp_path, take_path, given, options, refused, words):
    frames = _FramesOf(take_path)
    with pytest.raises(refused) as raised:
        zumavo.save_take(tmp_path / "t.npy", given(frames), **options)
    message = str(raised.value)
    assert words in message and "\n" not in message and len(message) < 200
    assert [p.name for p in tmp_path.iterdir()] == [take_path.name], "a file was left"


def test_plot_draws_the_walk(tmp_path, take_path):
    import matplotlib.image
    out = tmp_path / "walk.png"
    result = run_zumavo("plot", take_path, out, "--count", 5)
    assert result.returncode == 0, result.stderr
    pixels = matplotlib.image.imread(out)
    assert pixels.shape[:2] == (360, 5 * 200)
    rgb = pixels[..., :3]
    drawn = (rgb < 0.9).any(axis=-1).mean()
    assert 0.01 < drawn < 0.5
    blue = (rgb[..., 2] > 0.6) & (rgb[..., 0] < 0.3)
    red = (rgb[..., 0] > 0.7) & (rgb[..., 2] < 0.3)
    assert blue.sum() > 100 and red.sum() > 100, "both sides of the body are drawn"


def test_skeleton_in_rest_pose_is_the_avatar():
    from zumavo.skeleton import pose_joints
    avatar = zumavo.load_avatar(zumavo.find_sample_avatar())
    frame = np.zeros(1, zumavo.FRAME_DTYPE)
    frame["root_quat_xyzw"] = [0, 0, 0, 1]
    frame["joint_quats"][..., 3] = 1
    frame["trans"] = avatar.skeleton[0]
    np.testing.assert_allclose(pose_joints(frame, avatar.skeleton)[0], avatar.skeleton, atol=1e-6)
    # A quarter turn of the root about +y takes the body's left (+x) to -z.
    frame["root_quat_xyzw"] = [0, np.sin(np.pi / 4), 0, np.cos(np.pi / 4)]
    left_hip = pose_joints(frame, avatar.skeleton)[0][1] - avatar.skeleton[0]
    np.testing.assert_allclose(left_hip[[0, 2]], [avatar.skeleton[1][2] - 0, -0.09], atol=1e-3)


def test_watch_and_view_run_against_the_service(tmp_path, service):
    result = run_zumavo("watch", "--host", "127.0.0.1", "--port", service.port, "--seconds", 1.0)
    assert result.returncode == 0, result.stderr
    assert "frames/s" in result.stdout and re.search(r" \d+ skipped ", result.stdout)
    # Into a pipe: whole lines, no terminal controls.
    assert "\r" not in result.stdout and "\x1b" not in result.stdout
    assert result.stdout.endswith("\n") and result.stdout.count("\n") >= 2
    picture = tmp_path / "view.png"
    result = run_zumavo("view", "--host", "127.0.0.1", "--port", service.port, "--seconds", 1.0,
                        "--save", picture)
    assert result.returncode == 0, result.stderr
    assert picture.stat().st_size > 0


def test_view_and_watch_ride_out_a_drop(tmp_path, service_factory):
    # Each connection gets 20 frames, then the service drops it; both commands reconnect.
    service = service_factory("--frames", 20, "--end", "drop", "--rate", 200)
    for command in ("view", "watch"):
        extra = ("--save", tmp_path / "view.png") if command == "view" else ()
        result = run_zumavo(command, "--host", "127.0.0.1", "--port", service.port, "--seconds", 1.5,
                            *extra)
        assert result.returncode == 0, result.stderr
        assert "reconnecting" in result.stdout + result.stderr
    assert service.stop().count("dropped after --frames") >= 4


def test_the_side_view_is_seen_from_the_walkers_left_in_metres():
    import matplotlib.pyplot as plt

    from zumavo.plot import _style, draw_pose
    from zumavo.skeleton import JOINT_NAMES, side_view
    rest = zumavo.load_avatar(zumavo.find_sample_avatar()).skeleton
    profile = side_view(rest, np.array([0.0, 0, 0, 1]))  # facing +z
    fig, axes = plt.subplots()
    _style(axes, scale=True)
    lines = draw_pose(axes, profile)
    on_screen = axes.transData.transform(profile)
    ankle, toes = JOINT_NAMES.index("left_ankle"), JOINT_NAMES.index("left_foot")
    # From the walker's left (+x), forward (+z) is to the viewer's left; the left limbs are nearest.
    assert on_screen[toes, 0] < on_screen[ankle, 0]
    assert lines[-1].get_color() == "tab:blue" and lines[0].get_color() == "tab:red"
    assert "(m)" in axes.get_xlabel() and "(m)" in axes.get_ylabel()
    plt.close(fig)


def test_record_checks_its_destination_first_and_writes_an_ordinary_file(tmp_path, service):
    # A missing folder, and one where no file can be created (or renamed): refused before connecting.
    for folder in (tmp_path / "missing", pathlib.Path("/proc")):
        started = time.monotonic()
        result = run_zumavo("record", folder / "take.npy", "--host", "127.0.0.1", "--port", service.port,
                            "--seconds", 30)
        assert result.returncode == 2 and time.monotonic() - started < 10, "it recorded first"
        assert result.stderr.count("\n") == 1 and str(folder) in result.stderr
        assert ".tmp" not in result.stderr, "named a temporary file"
    old = os.umask(0o022)
    try:
        result = run_zumavo("record", tmp_path / "take.npy", "--host", "127.0.0.1", "--port",
                            service.port, "--seconds", 0.3)
    finally:
        os.umask(old)
    assert result.returncode == 0, result.stderr
    assert stat.S_IMODE(os.stat(tmp_path / "take.npy").st_mode) == 0o644
    assert [p.name for p in tmp_path.iterdir() if p.is_file()] == ["take.npy"]
    assert "connection 2 " not in service.stop(), "a refused destination connected"


def test_connection_failures_exit_1_naming_the_status():
    result = run_zumavo("record", "x.npy", "--host", "127.0.0.1", "--port", 1, "--seconds", 0.1)
    assert result.returncode == 1 and "status -3" in result.stderr


def test_bad_inputs_exit_2_with_one_line_naming_the_problem(tmp_path, take_path):
    good = take_path.read_bytes()
    files = {"truncated.npy": good[:-100], "text.npy": b"trans,root\n1,2\n",
             "other.npy": _npy(np.zeros((4, 3), np.float32)), "avatar.json": b"not json {"}
    for name, content in files.items():
        (tmp_path / name).write_bytes(content)
    out = tmp_path / "out.png"
    cases = [
        # (arguments, what the one line must name)
        (["watch", "--port", "-5"], "--port"),
        (["watch", "--port", "0"], "0 is not a port"),
        (["watch", "--port", "70000"], "70000 is not a port"),
        (["watch", "--port", "http"], "--port"),
        (["watch", "--uid", str(2**63)], "--uid"),
        (["watch", "--seconds", "nan"], "--seconds"),
        (["view", "--seconds", "-1"], "--seconds"),
        (["record", tmp_path / "t.npy", "--seconds", "0"], "--seconds"),
        (["record", tmp_path / "t.npy", "--seconds", "inf"], "--seconds"),
        (["record", tmp_path, "--seconds", "1"], "is a folder"),
        (["plot", take_path, out, "--span", "-1"], "--span"),
        (["plot", take_path, out, "--count", "0"], "--count"),
        (["plot", "/no/such/take.npy", out], "/no/such/take.npy"),
        (["plot", tmp_path / "truncated.npy", out], "truncated or padded"),
        (["plot", tmp_path / "text.npy", out], "not a .npy file"),
        (["plot", tmp_path / "other.npy", out], "not a take"),
        (["plot", take_path, out, "--avatar", tmp_path / "avatar.json"], str(tmp_path / "avatar.json")),
        (["watch", "--library", "/nonexistent.so", "--seconds", "1"], "/nonexistent.so"),
    ]
    for arguments, named in cases:
        result = run_zumavo(*arguments, timeout=20)
        assert result.returncode == 2, (arguments, result.stderr)
        assert result.stderr.count("\n") == 1 and named in result.stderr, (arguments, result.stderr)
        assert "Traceback" not in result.stderr
    assert not out.exists()


def test_a_truncated_take_is_described_as_pose_service_describes_it(tmp_path, take_path):
    path = tmp_path / "cut.npy"
    path.write_bytes(take_path.read_bytes()[:-100])
    with pytest.raises(zumavo.TakeError) as raised:
        zumavo.load_take(path)
    replay = subprocess.run([SERVICE, "--port", "0", "--replay", path], capture_output=True,
                            text=True, timeout=10)
    reason = str(raised.value).split(": ", 1)[1]
    assert reason.startswith("truncated or padded") and reason in replay.stderr


def _connected(service):
    service._err.seek(0)
    return b"connection 1 from" in service._err.read()


def _start_then_interrupt(arguments, after_seconds, service=None):
    """python -m zumavo ARGS, Ctrl+C (SIGINT) once it has run `after_seconds`
    past its imports (and has connected to `service`, if given); returns
    (exit status, seconds from the signal to the exit)."""
    code = ("import sys, zumavo.__main__ as m; print('started', flush=True); "
            "sys.exit(m.main(sys.argv[1:]))")
    process = subprocess.Popen(
        [sys.executable, "-c", code, *map(str, arguments)], stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, text=True, env=dict(os.environ, PYTHONPATH=str(SOURCE_DIR / "python")),
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        assert process.stdout.readline() == "started\n"
        deadline = time.monotonic() + 30
        while service is not None and not _connected(service) and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(after_seconds)
        interrupted = time.monotonic()
        process.send_signal(signal.SIGINT)
        process.communicate(timeout=20)
        return process.returncode, time.monotonic() - interrupted
    finally:
        process.kill()
        process.wait()


@pytest.mark.skipif(os.name == "nt", reason="POSIX signals")
def test_ctrl_c_ends_a_stalled_connect_at_once_and_view_still_saves(tmp_path, service_factory):
    stalled = service_factory("--stall-handshake")
    status, took = _start_then_interrupt(["watch", "--host", "127.0.0.1", "--port", stalled.port], 0.5)
    # The library's open waits up to 3 s and cannot be stopped; the command does not wait for it.
    assert status == 130 and took < 1.5

    service = service_factory()
    picture = tmp_path / "view.png"
    status, _ = _start_then_interrupt(["view", "--host", "127.0.0.1", "--port", service.port,
                                       "--save", picture], 0.5, service)
    assert status == 130 and picture.stat().st_size > 0
