"""VMC receivers for the tests: a UDP socket on loopback keeps each datagram as it came
(its size and bundle header are checked raw), and liblo, a real OSC implementation,
decodes them afterwards: either its Python binding (python3-liblo) or its `oscdump`
tool (liblo-tools). liblo binds its UDP servers to every interface, so it is fed over
a Unix datagram socket instead, the datagrams unchanged and in their order."""
from __future__ import annotations

import os
import shlex
import shutil
import socket
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass, field

MAX_DATAGRAM = 1472
BONE_ADDRESS = "/VMC/Ext/Bone/Pos"
FRAME_ADDRESSES = ("/VMC/Ext/OK", "/VMC/Ext/T", "/VMC/Ext/Root/Pos")
EXPECTED_TYPES = {"/VMC/Ext/OK": "i", "/VMC/Ext/T": "f", "/VMC/Ext/Root/Pos": "sfffffff",
                  BONE_ADDRESS: "sfffffff"}
IMMEDIATELY = (1).to_bytes(8, "big")  # the OSC time tag 1


def have_pyliblo() -> bool:
    try:
        import liblo  # noqa: F401
    except ImportError:
        return False
    return True


def have_oscdump() -> bool:
    return shutil.which("oscdump") is not None


class LoopbackDatagrams:
    """UDP datagrams arriving on 127.0.0.1 (a free port), kept in order while running."""

    def __init__(self):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        # Room for seconds of stream should this thread be slow to run on a busy machine.
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
        self.socket.bind(("127.0.0.1", 0))
        self.socket.settimeout(0.05)
        self.port = self.socket.getsockname()[1]
        self.address = f"127.0.0.1:{self.port}"
        self.datagrams: list[bytes] = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._receive, daemon=True)
        self._thread.start()

    def _receive(self):
        while not self._stop.is_set():
            try:
                self.datagrams.append(self.socket.recv(65536))
            except socket.timeout:
                continue

    def stop(self) -> list[bytes]:
        """Stops after what is already queued has been read; returns every datagram."""
        time.sleep(0.1)
        self._stop.set()
        self._thread.join(5)
        self.socket.setblocking(False)
        while True:
            try:
                self.datagrams.append(self.socket.recv(65536))
            except BlockingIOError:
                break
        self.socket.close()
        return self.datagrams


def datagram_faults(datagrams: list[bytes]) -> list[str]:
    """Each datagram must be one OSC bundle, time tag 1, of at most 1,472 bytes."""
    faults = []
    for i, data in enumerate(datagrams):
        if len(data) > MAX_DATAGRAM:
            faults.append(f"datagram {i}: {len(data)} bytes")
        if not data.startswith(b"#bundle\0") or data[8:16] != IMMEDIATELY:
            faults.append(f"datagram {i}: not a bundle with time tag 1: {data[:16]!r}")
    return faults


def decode_with_pyliblo(datagrams: list[bytes]):
    """(messages, bundles): every message as (address, type tags, arguments), in order, and
    the number of bundles liblo dispatched."""
    import liblo

    messages, bundles = [], [0]
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "osc")
        server = liblo.Server(path, liblo.UNIX)
        server.add_method(None, None, lambda address, args, types, _src: messages.append((address, types, args)))
        server.add_bundle_handlers(lambda _tt, _ud: bundles.__setitem__(0, bundles[0] + 1), lambda _ud: None, None)
        sender = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        for data in datagrams:
            sender.sendto(data, path)
            server.recv(1000)
        sender.close()
        server.free()
    return messages, bundles[0]


def _osc_message(address: str) -> bytes:
    def padded(text):
        raw = text.encode() + b"\0"
        return raw + b"\0" * (-len(raw) % 4)
    return padded(address) + padded(",")


def decode_with_oscdump(datagrams: list[bytes], timeout: float = 20.0):
    """Every message as (address, type tags, arguments), in order, as `oscdump` prints them."""
    end_marker = "/zumavo/test/end"
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "osc")
        dump = subprocess.Popen(["oscdump", "-L", f"osc.unix://{path}"], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        # Read while sending: oscdump stops taking datagrams while its output pipe is full.
        lines = []
        reader = threading.Thread(target=lambda: lines.extend(_lines_until(dump.stdout, end_marker)))
        reader.start()
        try:
            deadline = time.monotonic() + timeout
            while not os.path.exists(path):
                if time.monotonic() > deadline or dump.poll() is not None:
                    raise RuntimeError("oscdump did not start listening")
                time.sleep(0.02)
            sender = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            sender.settimeout(timeout)
            for data in datagrams + [_osc_message(end_marker)]:
                sender.sendto(data, path)
            sender.close()
            reader.join(max(0.0, deadline - time.monotonic()))
            if reader.is_alive():
                raise RuntimeError(f"oscdump printed no end marker within {timeout} s")
        finally:
            dump.kill()
            dump.wait()
            dump.stdout.close()
    return [_parse_oscdump_line(line) for line in lines]


def _lines_until(stream, marker):
    for line in stream:
        if marker in line:
            return
        yield line


def _parse_oscdump_line(line: str):
    words = shlex.split(line)
    start = next(i for i, w in enumerate(words) if w.startswith("/"))
    address, types, values = words[start], words[start + 1], words[start + 2:]
    convert = {"i": int, "f": float, "s": str}
    return address, types, [convert[t](v) for t, v in zip(types, values)]


@dataclass
class VmcFrame:
    ok: int | None = None
    t: float | None = None
    root: tuple | None = None                            # ((x, y, z), (x, y, z, w)), Unity axes
    bones: dict = field(default_factory=dict)           # name -> ((x, y, z), (x, y, z, w))
    faults: list = field(default_factory=list)

    def complete(self, bone_names) -> bool:
        return (self.ok == 1 and self.t is not None and self.root is not None
                and set(self.bones) == set(bone_names) and not self.faults)


def group_frames(messages) -> list[VmcFrame]:
    """Messages into frames: a frame ends where one of its messages (a bone by its
    name) comes again, whatever order the messages of one frame take."""
    frames, seen = [], set()
    frame = VmcFrame()
    for address, types, args in messages:
        key = (address, args[0]) if address == BONE_ADDRESS else address
        if key in seen:
            frames.append(frame)
            frame, seen = VmcFrame(), set()
        seen.add(key)
        if EXPECTED_TYPES.get(address) != types:
            frame.faults.append(f"{address} {types}")
            continue
        if address == "/VMC/Ext/OK":
            frame.ok = args[0]
        elif address == "/VMC/Ext/T":
            frame.t = args[0]
        elif address == "/VMC/Ext/Root/Pos":
            if args[0] != "root":
                frame.faults.append(f"root named {args[0]!r}")
            frame.root = (tuple(args[1:4]), tuple(args[4:8]))
        else:
            frame.bones[args[0]] = (tuple(args[1:4]), tuple(args[4:8]))
    if seen:
        frames.append(frame)
    return frames
