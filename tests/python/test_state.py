"""The library's state through zumavo: Client.state(), what ConnectionLost says about an end
(status, close code, reason), and the library's version."""
import base64
import hashlib
import re
import signal
import socket
import struct
import threading
import time

import numpy as np
import pytest

import zumavo

WEBSOCKET_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def ws_message(opcode, payload=b""):
    """One unmasked frame, as a server sends it."""
    head = bytes([0x80 | opcode])
    if len(payload) < 126:
        head += bytes([len(payload)])
    else:
        head += bytes([126]) + struct.pack("!H", len(payload))
    return head + payload


def pose_frame(sequence):
    record = np.zeros((), zumavo.FRAME_DTYPE)
    record["root_quat_xyzw"] = (0, 0, 0, 1)
    record["joint_quats"][:, 3] = 1
    record["sequence"] = sequence
    return record.tobytes()


class ScriptedService:
    """A WebSocket server on a free loopback port for one connection: it
    accepts the upgrade, sends three pose frames, then ends the way `end` says.
    It stops by itself: at most 10 s waiting for the client, 5 s for each read."""

    def __init__(self, end):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(10)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, args=(end,), daemon=True)
        self.thread.start()

    def _serve(self, end):
        try:
            connection, _ = self.listener.accept()
        except OSError:
            return
        finally:
            self.listener.close()
        with connection:
            connection.settimeout(5)
            try:
                self._act(connection, end)
            except OSError:
                pass

    @staticmethod
    def _act(connection, end):
        request = b""
        while b"\r\n\r\n" not in request:
            chunk = connection.recv(4096)
            if not chunk:
                return
            request += chunk
        key = re.search(rb"(?im)^sec-websocket-key:\s*(\S+)", request).group(1)
        accept = base64.b64encode(hashlib.sha1(key + WEBSOCKET_GUID).digest())
        connection.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                           b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        connection.sendall(b"".join(ws_message(0x2, pose_frame(n)) for n in (1, 2, 3)))
        kind, *details = end
        if kind == "close":
            code, reason = details
            connection.sendall(ws_message(0x8, struct.pack("!H", code) + reason))
        elif kind == "reserved opcode":
            connection.sendall(ws_message(0x3))
        elif kind == "reset":
            # Time for the frames to be read: a reset may throw away what is unread.
            time.sleep(0.3)
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return
        while connection.recv(4096):  # the client's answer, until it goes
            pass


def status_text(status):
    return zumavo.load_library().zumavo_ws_sdk_status_text(status).decode()


def test_the_library_version_is_the_package_version():
    version = zumavo.library_version()
    assert re.fullmatch(r"[0-9]+\.[0-9]+\.[0-9]+", version)
    assert version == zumavo.__version__


@pytest.mark.parametrize("status", [-14, -15, -16, -17])
def test_the_statuses_of_an_end_are_connection_lost(status):
    error = zumavo.error_for(status, "open")
    assert isinstance(error, zumavo.ConnectionLost) and isinstance(error, ConnectionError)
    assert error.status == status and error.close_code is None
    assert error.meaning == status_text(status) != status_text(-1000)
    assert str(error) == f"open: the connection to the service ended: {error.meaning} (status {status})"


def test_state_after_open_and_after_close(service_factory):
    # Six frames with a malformed message after every third, then silence.
    service = service_factory("--silent-after", 6, "--inject", "short", "--inject-every", 3, "--rate", 200)
    client = zumavo.Client("127.0.0.1", service.port)
    stream = client.frames(timeout=0.5)
    assert [f.sequence for f in stream] == [1, 2, 3, 4, 5, 6] and stream.ended == "timeout"
    state = client.state()
    assert state.connection is zumavo.Connection.OPEN and state.connection == "open"
    assert (state.frames, state.malformed_messages, state.reconnections) == (6, 2, 0)
    # The last frame came before the 0.5 s without one, and well within the silence bound.
    assert 0.45 <= state.last_frame_age < 3
    assert (state.end_status, state.end_close_code, state.end_reason) == (0, None, "")
    client.close()
    closed = client.state()
    assert closed.connection == "closed" and closed.end_status == 0 and closed.end_close_code is None
    assert (closed.frames, closed.malformed_messages) == (6, 2)

    quiet = service_factory("--silent-after", 0)
    with zumavo.Client("127.0.0.1", quiet.port) as client:
        state = client.state()
        assert state.connection == "open" and state.frames == 0 and state.last_frame_age is None


def server_that_ends(service_factory, how):
    """A server that gives three frames and ends as `how` says; a callable that
    ends it once they are read, for an end the test causes."""
    source, *details = how
    if source == "scripted":
        return ScriptedService(details).port, None
    if source == "killed":
        service = service_factory("--rate", 200)
        return service.port, lambda: service.process.send_signal(signal.SIGKILL)
    return service_factory(*details, "--rate", 200).port, None


# How the connection ends; the status, close code and words of the reason that must follow.
@pytest.mark.parametrize("how, status, close_code, reason_names", [
    pytest.param(("service", "--frames", 3, "--end", "close"), -14, 1000, "1000", id="service-close"),
    pytest.param(("scripted", "close", 4001, b"maintenance"), -14, 4001, "maintenance", id="service-close-4001"),
    pytest.param(("service", "--frames", 3, "--end", "drop"), -15, None, "", id="service-drop"),
    pytest.param(("killed",), -15, None, "", id="service-killed"),
    pytest.param(("scripted", "reset"), -15, None, "", id="tcp-reset"),
    pytest.param(("scripted", "reserved opcode"), -16, None, "", id="protocol-broken"),
    pytest.param(("service", "--silent-after", 3), -17, None, "", id="service-silent"),
])
def test_connection_lost_says_how_the_connection_ended(service_factory, how, status, close_code, reason_names):
    port, end_it = server_that_ends(service_factory, how)
    with zumavo.Client("127.0.0.1", port) as client:
        sequences = []
        stream = client.frames(timeout=10)
        with pytest.raises(zumavo.ConnectionLost) as raised:
            for frame in stream:
                sequences.append(frame.sequence)
                if len(sequences) == 3 and end_it:
                    end_it()
        lost = raised.value
        assert sequences[:3] == [1, 2, 3] and stream.ended == "lost"
        assert (lost.status, lost.close_code) == (status, close_code)
        assert lost.meaning == status_text(status)
        assert lost.reason and "\n" not in lost.reason and lost.reason in str(lost)
        assert reason_names in lost.reason
        # Without reconnect the client stays closed, and its state keeps the same end.
        state = client.state()
        assert state.connection == "closed"
        assert (state.end_status, state.end_close_code, state.end_reason) == (status, close_code, lost.reason)
        with pytest.raises(zumavo.StateError) as refused:
            client.frames()
        assert str(refused.value) == f"the connection ended and reconnect is off: {lost.reason}"


def refused_port():
    """A loopback port on which nothing listens: bound, then closed."""
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def wait_until(condition, seconds=10.0):
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, "the condition did not come true in time"
        time.sleep(0.01)


def test_open_without_waiting_follows_the_opening(service_factory):
    stalled = service_factory("--stall-handshake")
    started = time.monotonic()
    with zumavo.Client("127.0.0.1", stalled.port, wait=False) as client:
        assert time.monotonic() - started < 1.0  # loose: the blocking open waits 3 s here
        assert client.state().connection is zumavo.Connection.OPENING
        # The stalled attempt fails by the open timeout: a loss, with the attempt's status.
        with pytest.raises(zumavo.ConnectionLost) as lost:
            for _ in client.frames(timeout=10):
                pass
        assert lost.value.status == -5
        assert client.state().end_status == -5
        assert client.closed

    live = service_factory("--rate", "200")
    with zumavo.Client("127.0.0.1", live.port, wait=False) as client:
        frames = client.frames(timeout=5)
        assert next(iter(frames)).sequence == 1
        assert client.state().connection is zumavo.Connection.OPEN


def test_open_without_waiting_shows_each_refused_attempt_until_close():
    client = zumavo.Client("127.0.0.1", refused_port(), wait=False, reconnect=True)
    wait_until(lambda: client.state().reconnect_attempts >= 2)
    state = client.state()
    assert state.connection is zumavo.Connection.RECONNECTING
    assert state.last_attempt_status == -3
    assert state.next_attempt_in is not None and state.next_attempt_in <= 2.0
    client.close()
    assert client.state().connection is zumavo.Connection.CLOSED
    assert client.state().next_attempt_in is None
