"""zumavo.Client against the real pose_service."""
import gc
import math
import socket
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import zumavo
from conftest import SOURCE_DIR

DEG = math.pi / 180


def about(axis, angle):
    s = math.sin(angle / 2)
    return np.array([axis[0] * s, axis[1] * s, axis[2] * s, math.cos(angle / 2)])


def angle_about(axis, q):
    """The angle of q about the unit axis, for a rotation about that axis only."""
    return 2 * math.atan2(float(np.dot(q[:3], axis)), float(q[3]))


def check_walk_frame(frame):
    x, y, z = frame.trans
    assert math.hypot(x, z) == pytest.approx(1.5, abs=1e-4)
    theta = math.atan2(z, x)
    root = about((0, 1, 0), -theta)
    assert np.allclose(frame.root_quat_xyzw, root, atol=1e-4) or \
        np.allclose(frame.root_quat_xyzw, -root, atol=1e-4)
    q = frame.joint_quats
    # The walk (docs/pose_service.md) at gait phase u from the left heel strike: the left arm is
    # back by 16° cos 2πu and the right one as far forward; the rest of the trunk, the arms and the
    # pelvis's height follow from that cosine.
    c = angle_about((1, 0, 0), q[15]) / (16 * DEG)
    assert -1 - 1e-3 <= c <= 1 + 1e-3
    c = min(1.0, max(-1.0, c))
    assert y == pytest.approx(0.918 - 0.015 * (2 * c * c - 1), abs=1e-4)
    expected = {
        16: about((1, 0, 0), -16 * DEG * c),                        # right_shoulder
        2: about((0, 1, 0), 4 * DEG * c),                           # spine1
        12: about((0, 0, 1), -5 * DEG),                             # left_collar
        13: about((0, 0, 1), 5 * DEG),                              # right_collar
        17: about((1, 0, 0), -(15 + 12 * max(0.0, -c)) * DEG),      # left_elbow
        18: about((1, 0, 0), -(15 + 12 * max(0.0, c)) * DEG),       # right_elbow
    }
    for j, e in expected.items():
        assert np.allclose(q[j], e, atol=2e-3) or np.allclose(q[j], -e, atol=2e-3), j
    # The head nods 2° sin 4πu, whose size the cosine gives.
    assert abs(angle_about((1, 0, 0), q[14])) == pytest.approx(4 * DEG * abs(c) * math.sqrt(1 - c * c), abs=1e-3)
    # The legs turn about x only; spine2, spine3, neck, wrists and hands stay at rest.
    for j in (0, 1, 3, 4, 6, 7, 9, 10, 14):
        np.testing.assert_allclose(q[j][1:3], [0, 0], atol=1e-6)
    for j in (5, 8, 11, 19, 20, 21, 22):
        np.testing.assert_allclose(q[j], [0, 0, 0, 1], atol=1e-6)
    assert abs(frame.timestamp_ms - time.time() * 1000) < 10_000


def test_frames_arrive_in_sequence_and_carry_the_walk(service):
    # uid 0 walks the circle about the origin; other uids walk it elsewhere.
    with zumavo.Client("127.0.0.1", service.port, app="pytest", uid=0) as client:
        frames = []
        for frame in client.frames(timeout=5):
            frames.append(frame)
            if len(frames) == 30:
                break
        assert client.dropped == 0
    assert [f.sequence for f in frames] == list(range(1, 31))
    for frame in frames:
        check_walk_frame(frame)
    assert "app=pytest uid=0" in service.stop()


def test_fields_are_views_of_one_record_and_batches_one_array(service):
    with zumavo.Client("127.0.0.1", service.port) as client:
        frames = [f for _, f in zip(range(3), client.frames(timeout=5))]
    frame = frames[0]
    assert frame.record.dtype == zumavo.FRAME_DTYPE and zumavo.FRAME_DTYPE.itemsize == 408
    for field, shape in [("trans", (3,)), ("root_quat_xyzw", (4,)), ("joint_quats", (23, 4))]:
        view = getattr(frame, field)
        assert view.shape == shape
        assert np.shares_memory(view, frame.record)
    batch = zumavo.frames_to_array(frames)
    assert batch.dtype == zumavo.FRAME_DTYPE and list(batch["sequence"]) == [1, 2, 3]


def test_last_frame_is_the_last_delivered(service_factory):
    service = service_factory("--frames", 20, "--rate", 200)
    with zumavo.Client("127.0.0.1", service.port) as client:
        delivered = []
        with pytest.raises(zumavo.ConnectionLost):
            for frame in client.frames(timeout=5):
                delivered.append(frame)
        last = client.last_frame()
    assert len(delivered) == 20
    assert last.sequence == 20 and last.tobytes() == delivered[-1].tobytes()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.mark.parametrize("options, port, error, status", [
    ((), "closed", zumavo.ConnectionRefused, -3),
    (("--reject-handshake",), None, zumavo.HandshakeRejected, -4),
    (("--stall-handshake",), None, zumavo.Timeout, -5),
])
def test_opening_failures_raise_their_family(service_factory, options, port, error, status):
    if port == "closed":
        port = free_port()
    elif port is None:
        port = service_factory(*options).port
    with pytest.raises(error) as raised:
        zumavo.Client("127.0.0.1", port)
    assert isinstance(raised.value, zumavo.Error)
    if error is zumavo.ConnectionRefused:
        assert isinstance(raised.value, ConnectionRefusedError)
    assert raised.value.status == status
    assert f"status {status}" in str(raised.value) and raised.value.meaning in str(raised.value)
    if status == -3:  # the library's own words, not a copy of them
        assert raised.value.meaning == "no TCP connection: refused or unreachable"


def test_a_client_says_what_it_is(service):
    client = zumavo.Client("127.0.0.1", service.port)
    assert repr(client) == f"<zumavo.Client 127.0.0.1:{service.port} open, 0 dropped>"
    client.close()
    assert "closed" in repr(client)


@pytest.mark.parametrize("arguments, refused, words", [
    # Any integral number, numpy's included.
    ({"port": np.uint16}, None, None),
    ({"uid": np.int64(7)}, None, None),
    ({"uid": -(2**63), "queue_size": np.int32(16)}, None, None),
    ({"max_lag": np.float32(0.5)}, None, None),
    ({"max_lag": None}, None, None),
    # Not a number of that kind: TypeError naming the argument.
    ({"uid": True}, TypeError, "uid must be an integer, not bool"),
    ({"port": np.bool_(True)}, TypeError, "port must be an integer"),
    ({"queue_size": 1.5}, TypeError, "queue_size must be an integer, not float"),
    ({"port": 7690.0}, TypeError, "port must be an integer, not float"),
    ({"port": "7690"}, TypeError, "port must be an integer, not str"),
    ({"host": None}, TypeError, "host must be a str, not NoneType"),
    ({"app": None}, TypeError, "app must be a str, not NoneType"),
    ({"max_lag": True}, TypeError, "max_lag must be a number of seconds or None"),
    # Out of range, or text ctypes would cut: said as such, before the library.
    ({"port": 0}, zumavo.ArgumentError, "port 0 is out of range (1 to 65535)"),
    ({"port": 70000}, zumavo.ArgumentError, "port 70000 is out of range (1 to 65535)"),
    ({"port": 2**32 + 7690}, zumavo.ArgumentError, "out of range"),
    ({"uid": 2**63}, zumavo.ArgumentError, "uid 9223372036854775808 is out of range"),
    ({"queue_size": 0}, zumavo.ArgumentError, "queue_size 0 is out of range"),
    ({"max_lag": 0}, zumavo.ArgumentError, "max_lag 0 is not a positive, finite number"),
    ({"host": "127.0.0.1\0evil"}, zumavo.ArgumentError, "host contains a NUL character"),
    ({"app": "a\0b"}, zumavo.ArgumentError, "app contains a NUL character"),
    # A URL where a host name goes: recognised, with the call to make instead.
    ({"host": "ws://127.0.0.1:7690/pose?app=x"}, zumavo.ArgumentError,
     "is a URL; give the host name and the port apart, e.g. Client('127.0.0.1', 7690)"),
    ({"host": "wss:example.org"}, zumavo.ArgumentError, "is a URL"),
])
def test_the_argument_table(service, arguments, refused, words):
    arguments = dict(arguments)
    if arguments.get("port") is np.uint16:
        arguments["port"] = np.uint16(service.port)
    arguments = {"host": "127.0.0.1", "port": service.port, **arguments}
    host, port = arguments.pop("host"), arguments.pop("port")
    if refused is None:
        with zumavo.Client(host, port, **arguments) as client:
            assert next(iter(client.frames(timeout=5))).sequence == 1
        return
    with pytest.raises(refused) as raised:
        zumavo.Client(host, port, **arguments)
    assert words in str(raised.value) and "\n" not in str(raised.value)
    if refused is zumavo.ArgumentError:
        assert raised.value.status is None and isinstance(raised.value, ValueError)


def test_a_drop_raises_connection_lost_once_and_reconnect_resumes(service_factory):
    service = service_factory("--frames", 10, "--end", "drop", "--rate", 200)
    with zumavo.Client("127.0.0.1", service.port, reconnect=True) as client:
        for round_ in range(2):
            sequences = []
            with pytest.raises(zumavo.ConnectionLost) as raised:
                for frame in client.frames(timeout=10):
                    sequences.append(frame.sequence)
            # Each connection is new to the service: its numbering starts again.
            assert sequences == list(range(1, 11)), f"round {round_}"
            assert raised.value.status == -15 and raised.value.close_code is None
        state = client.state()
        assert state.reconnections >= 1 and state.connection in ("open", "reconnecting")
    assert service.stop().count("dropped after --frames") >= 2


def test_without_reconnect_a_drop_ends_the_stream_for_good(service_factory):
    # Half a second of frames before the drop, so that a busy machine still
    # sees the client open first.
    service = service_factory("--frames", 100, "--end", "drop", "--rate", 200)
    with zumavo.Client("127.0.0.1", service.port) as client:
        assert not client.closed
        with pytest.raises(zumavo.ConnectionLost):
            for _ in client.frames(timeout=5):
                pass
        with pytest.raises(zumavo.StateError):
            next(client.frames(timeout=1))
        assert client.closed
        assert repr(client) == f"<zumavo.Client 127.0.0.1:{service.port} lost, 0 dropped>"
    assert repr(client).endswith(" closed, 0 dropped>")


def test_close_from_another_thread_ends_a_blocked_iteration(service_factory):
    service = service_factory("--silent-after", 3)
    client = zumavo.Client("127.0.0.1", service.port)
    counted = []
    # No timeout: only close() can end this iteration.
    stream = client.frames()
    reader = threading.Thread(target=lambda: counted.append(sum(1 for _ in stream)), daemon=True)
    reader.start()
    time.sleep(0.5)
    client.close()
    reader.join(1.0)
    assert not reader.is_alive(), "close() did not end the iteration"
    assert counted == [3] and stream.ended == "closed"
    # After close(), every call that needs the connection says so the same way.
    for call in (client.frames, client.last_frame):
        with pytest.raises(zumavo.StateError) as raised:
            call()
        assert raised.value.status == -7


def test_a_loop_tells_a_timeout_from_a_close_and_from_a_lost_connection(service_factory):
    quiet = service_factory("--silent-after", 2)
    with zumavo.Client("127.0.0.1", quiet.port) as client:
        stream = client.frames(timeout=0.3)
        assert [f.sequence for f in stream] == [1, 2]
        assert stream.ended == "timeout" and stream.timed_out
    for end in ("close", "drop"):
        service = service_factory("--frames", 2, "--end", end, "--rate", 200)
        with zumavo.Client("127.0.0.1", service.port) as client:
            stream = client.frames(timeout=5)
            with pytest.raises(zumavo.ConnectionLost) as raised:
                list(stream)
            assert stream.ended == "lost" and not stream.timed_out
            # The service's close frame carries 1000; a drop carries none.
            assert raised.value.close_code == {"close": 1000, "drop": None}[end]
            assert "connection to the service ended" in str(raised.value)


def test_full_queue_drops_the_oldest_and_counts_it(service_factory):
    service = service_factory("--flood")
    with zumavo.Client("127.0.0.1", service.port, queue_size=8) as client:
        time.sleep(0.5)
        first = [f.sequence for _, f in zip(range(8), client.frames(timeout=5))]
        assert client.dropped > 0
    assert first[0] > 1, "the oldest frames go first"
    assert first == sorted(first)


def test_every_stream_of_a_client_hands_frames_out_in_order(service_factory):
    # Fast enough that frames come in batches, so that a loop left early leaves some behind.
    service = service_factory("--frames", 3000, "--flood")
    with zumavo.Client("127.0.0.1", service.port, max_lag=None) as client:
        time.sleep(0.3)
        sequences = []
        for frame in client.frames(timeout=5):
            sequences.append(frame.sequence)
            break
        kept = client.frames(timeout=5)  # a stream kept in a variable, resumed later
        sequences.append(next(kept).sequence)
        for frame in client.frames(timeout=5):
            sequences.append(frame.sequence)
            if len(sequences) == 50:
                break
        sequences += [next(kept).sequence for _ in range(10)]
        del kept
        gc.collect()
        for frame in client.frames(timeout=5):
            sequences.append(frame.sequence)
            if len(sequences) == 100:
                break
        assert sequences == list(range(1, 101))

        # Two threads reading one client: each gets its frames in order, and none twice.
        got = [[], []]

        def read(mine):
            try:
                for frame in client.frames(timeout=1):
                    mine.append(frame.sequence)
            except zumavo.ConnectionLost:  # the service closes after its frames
                pass
            except zumavo.StateError:  # the other reader took the end
                pass

        readers = [threading.Thread(target=read, args=(mine,)) for mine in got]
        for reader in readers:
            reader.start()
        for reader in readers:
            reader.join(20)
        assert client.dropped == 0
    assert all(mine == sorted(mine) for mine in got)
    assert sorted(got[0] + got[1]) == list(range(101, 3001))


def test_a_flood_read_in_short_loops_loses_nothing_uncounted(service_factory):
    # watch's pattern: leave the loop every few frames and start another. Every
    # frame the service sent is either delivered, in order, or counted in dropped.
    sent = 200_000
    service = service_factory("--frames", sent, "--flood", "--end", "close")
    sequences = []
    with zumavo.Client("127.0.0.1", service.port, queue_size=256) as client:
        with pytest.raises(zumavo.ConnectionLost):
            while True:
                for frame in client.frames(timeout=10):
                    sequences.append(frame.sequence)
                    if len(sequences) == 7:
                        time.sleep(0.2)  # behind the flood on any machine: the queue overflows
                    if len(sequences) % 7 == 0:
                        break
        dropped = client.dropped
    assert all(a < b for a, b in zip(sequences, sequences[1:]))
    assert dropped > 0, "the reader was meant to fall behind"
    assert len(sequences) + dropped == sent


def test_under_a_flood_every_frame_is_either_delivered_in_order_or_counted_dropped(service_factory):
    service = service_factory("--flood")
    with zumavo.Client("127.0.0.1", service.port, queue_size=64) as client:
        sequences = [f.sequence for _, f in zip(range(50_000), client.frames(timeout=5))]
        dropped = client.dropped
    assert all(a < b for a, b in zip(sequences, sequences[1:]))
    assert sequences[-1] - len(sequences) <= dropped  # every frame not delivered was counted


def test_releasing_clients_with_frames_in_flight(service_factory):
    service = service_factory("--flood")
    for i in range(5):
        client = zumavo.Client("127.0.0.1", service.port, queue_size=4)
        next(client.frames(timeout=5))
        if i % 2:
            client.close()
        del client  # the rest are freed by the garbage collector, without close()
        gc.collect()
    # A process that exits with an open client, frames pouring in, must exit cleanly.
    code = ("import sys, zumavo; c = zumavo.Client('127.0.0.1', %d); next(c.frames(timeout=5)); "
            "print('ok')" % service.port)
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            timeout=30, env={"PYTHONPATH": str(SOURCE_DIR / "python"),
                                             **__import__("os").environ})
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


def test_register_avatar_returns_the_foot_vertices_and_the_service_logs_them(service):
    avatar = zumavo.load_avatar(SOURCE_DIR / "sample_data" / "avatar_parsed_data.json")
    assert avatar.skeleton.shape == (24, 3) and len(avatar.left_foot_first) == 22
    with zumavo.Client("127.0.0.1", service.port) as client:
        vertices = client.register_avatar(avatar)
        assert vertices.shape == (12, 3) and np.isfinite(vertices).all()
        # "-xy-z": x and z negated, so the left foot (avatar +x) comes back at -x.
        assert (vertices[:6, 0] < 0).all() and (vertices[6:, 0] > 0).all()
        with pytest.raises(zumavo.AvatarError) as raised:
            client.register_avatar(avatar, coordinate_text="xxy")
        assert raised.value.status == -11
        short = zumavo.Avatar(avatar.left_foot_first, avatar.left_foot_second,
                              avatar.right_foot_first, avatar.right_foot_second, avatar.skeleton[:23])
        with pytest.raises(zumavo.ArgumentError):
            client.register_avatar(short)
    assert "connection 1 registered 12 foot vertices" in service.stop()


def test_async_for_reads_the_same_queue_and_ends_like_frames(service_factory):
    import asyncio

    service = service_factory("--silent-after", 40, "--rate", 400)

    async def read(client):
        await asyncio.sleep(0.05)  # let frames gather in the queue
        got = []
        async for frame in client.aframes(timeout=5):
            got.append(frame.sequence)
            if len(got) == 10:
                break
        # What the async loop left is next in the plain one, and vice versa.
        got += [f.sequence for _, f in zip(range(10), client.frames(timeout=5))]
        async for frame in client.aframes(timeout=0.5):  # ends quietly when the service falls silent
            got.append(frame.sequence)
        return got

    with zumavo.Client("127.0.0.1", service.port) as client:
        assert asyncio.run(asyncio.wait_for(read(client), 20)) == list(range(1, 41))

    service = service_factory("--frames", 5, "--end", "drop", "--rate", 200)

    async def until_lost(client):
        got = []
        with pytest.raises(zumavo.ConnectionLost):
            async for frame in client.aframes(timeout=5):
                got.append(frame.sequence)
        return got

    with zumavo.Client("127.0.0.1", service.port) as client:
        assert asyncio.run(asyncio.wait_for(until_lost(client), 20)) == [1, 2, 3, 4, 5]


OPEN_CLOSE_CYCLES = """
import time, zumavo

def rss_kb():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmRSS"))

def cycle():
    with zumavo.Client("127.0.0.1", {port}) as client:
        next(iter(client.frames(timeout=5)))  # a callback on the library's thread

for _ in range(50):  # warm-up: the allocator's pools, imports, the first threads
    cycle()
before = rss_kb()
for _ in range(400):
    cycle()
time.sleep(0.2)  # the last threads end
cycle()
print(rss_kb() - before)
"""


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/status")
def test_open_close_cycles_do_not_grow_memory(service):
    # Every cycle's library thread runs Python callbacks and ends with the handle.
    result = subprocess.run([sys.executable, "-c", OPEN_CLOSE_CYCLES.format(port=service.port)],
                            capture_output=True, text=True, timeout=60,
                            env={**__import__("os").environ, "PYTHONPATH": str(SOURCE_DIR / "python")})
    assert result.returncode == 0, result.stderr
    growth_kb = int(result.stdout)
    assert growth_kb < 400, f"{growth_kb} kB over 400 open/close cycles"


def test_a_slow_loop_is_handed_fresh_frames_and_the_rest_is_counted(service_factory):
    # 2 ms of work per frame against 1000 frames/s: the loop falls further behind every second.
    service = service_factory("--rate", 1000)
    with zumavo.Client("127.0.0.1", service.port) as client:
        ages, lags, last = [], [], 0
        started = time.monotonic()
        for frame in client.frames(timeout=5):
            ages.append(time.monotonic() - frame.arrival)
            assert frame.sequence > last
            last = frame.sequence
            time.sleep(0.002)
            if len(ages) % 50 == 0:
                lags.append(client.lag)
            if len(ages) == 600:
                time.sleep(1.2)  # a long pause in the middle of a batch
            if time.monotonic() - started > 3.0:
                break
        dropped = client.dropped
    assert max(ages) < 1.0 and max(lags) < 1.0, "a stale frame was handed out"
    assert dropped > 0 and max(lags) > 0
    assert last - len(ages) <= dropped  # every frame not handed out was counted


def test_joints_by_name_follow_the_walk(service):
    # The service's walk (docs/pose_service.md): knees bend 12–52° beyond the avatar's rest, hips
    # swing between about 36° forward and 23° back; on the sample avatar one foot is always on the
    # floor, its toe joint 2.75 cm up (the toes' tip touching).
    def about_x_degrees(q):
        return math.degrees(2 * math.atan2(q[0], q[3]))

    rest = zumavo.load_avatar(zumavo.find_sample_avatar()).skeleton
    with zumavo.Client("127.0.0.1", service.port) as client:
        frames = [f for _, f in zip(range(20), client.frames(timeout=5))]
    for frame in frames:
        q = {name: frame.joint_quats[i] for name, i in zumavo.JOINT_QUAT_INDEX.items()}
        for side in ("left", "right"):
            assert 10 <= about_x_degrees(q[side + "_knee"]) <= 54
            assert -39 <= about_x_degrees(q[side + "_hip"]) <= 25
        joints = zumavo.pose_joints(frame.record, rest)[0]
        assert joints[zumavo.JOINT_INDEX["head"], 1] > 1.4 > 0.2 > joints[zumavo.JOINT_INDEX["left_foot"], 1]
        lowest_toe = min(joints[zumavo.JOINT_INDEX["left_foot"], 1], joints[zumavo.JOINT_INDEX["right_foot"], 1])
        assert lowest_toe == pytest.approx(0.0275, abs=1e-3)
        np.testing.assert_allclose(joints[zumavo.JOINT_INDEX["pelvis"]], frame.trans, atol=1e-6)
