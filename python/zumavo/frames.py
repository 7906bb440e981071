"""The 408-byte pose frame as a numpy structured dtype, and a take (frames with arrival times)."""
from __future__ import annotations

import math
import numbers
import os
import secrets
import time
from typing import Iterable, NoReturn

import numpy as np

FRAME_SIZE = 408
JOINT_COUNT = 23

# The QuatMsg layout, little-endian, packed: the sequence number is the
# uint32 in the last four bytes of the C struct's pose_data. The C header and
# the take reader have it too; tests/python/test_shared_facts.py compares.
FRAME_DTYPE = np.dtype([
    ("trans", "<f4", (3,)),
    ("root_quat_xyzw", "<f4", (4,)),
    ("joint_quats", "<f4", (JOINT_COUNT, 4)),
    ("sequence", "<u4"),
    ("timestamp_ms", "<u8"),
])
assert FRAME_DTYPE.itemsize == FRAME_SIZE
assert FRAME_DTYPE.fields["timestamp_ms"][1] == 400

# A recorded take: each frame as it arrived, with its arrival time in seconds
# from the start of the recording: its first frame, or, for the takes of
# several performers recorded together, the first frame of any of them (so
# that they keep one clock, and a take may start after 0). Saved with
# numpy.save as one .npy array of this dtype, the format pose_service --replay
# reads (which times a replay from the take's own first frame).
TAKE_DTYPE = np.dtype(FRAME_DTYPE.descr + [("arrival_s", "<f8")])


class Frame:
    """One pose frame: numpy views over its 408 bytes (no copy per field).

    `record` is the 0-d structured array of FRAME_DTYPE itself; np.stack or
    frames_to_array turns many frames into one array of that dtype. It is made
    on first use: a loop that only passes frames on pays for no numpy object."""

    __slots__ = ("_data", "_record", "arrival", "_service_clock_offset_ns")

    def __init__(self, data: bytes, arrival: float | None = None,
                 service_clock_offset_ns: int | None = None) -> None:
        if len(data) < FRAME_SIZE:
            raise ValueError(f"a frame is {FRAME_SIZE} bytes, got {len(data)}")
        self._data = data
        self._record = None
        # time.monotonic() when the library delivered the frame (None for last_frame()).
        self.arrival = arrival
        # The service's wall clock minus ours when the frame came, as the
        # library estimated it on its connection; None while not ready.
        self._service_clock_offset_ns = service_clock_offset_ns

    @property
    def age(self) -> float | None:
        """Seconds since the service stamped the frame, on our wall clock now,
        from the library's estimate of the service's clock (the offset of the
        connection it came on): within State.clock_uncertainty when the
        service sends its frames as it stamps them and the network is as fast
        both ways. None while the estimate was not ready."""
        offset = self._service_clock_offset_ns
        if offset is None:
            return None
        return (time.time_ns() + offset - self.timestamp_ms * 1_000_000) / 1e9

    @property
    def record(self) -> np.ndarray:
        record = self._record
        if record is None:
            record = self._record = np.frombuffer(self._data, dtype=FRAME_DTYPE, count=1).reshape(())
        return record

    @property
    def trans(self) -> np.ndarray:
        return self.record["trans"]

    @property
    def root_quat_xyzw(self) -> np.ndarray:
        return self.record["root_quat_xyzw"]

    @property
    def joint_quats(self) -> np.ndarray:
        return self.record["joint_quats"]

    @property
    def sequence(self) -> int:
        return int(self.record["sequence"])

    @property
    def timestamp_ms(self) -> int:
        return int(self.record["timestamp_ms"])

    def tobytes(self) -> bytes:
        return self.record.tobytes()

    def __repr__(self) -> str:
        t = ", ".join(f"{v:.3f}" for v in self.trans)
        return f"Frame(sequence={self.sequence}, timestamp_ms={self.timestamp_ms}, trans=[{t}])"


def frames_to_array(frames: Iterable[Frame]) -> np.ndarray:
    """One structured array of FRAME_DTYPE from Frame objects."""
    frames = list(frames)
    out = np.empty(len(frames), dtype=FRAME_DTYPE)
    for i, frame in enumerate(frames):
        out[i] = frame.record
    return out


class TakeError(ValueError):
    """A file that is not a readable take; the message names the file and what is wrong."""


def _escaped(text: str, limit: int = 200) -> str:
    shown = text[:limit].encode("unicode_escape").decode("ascii")
    return shown + ("..." if len(text) > limit else "")


def load_take(path: str | os.PathLike) -> np.ndarray:
    """A take written by `record`: a 1-D array of TAKE_DTYPE, arrival times finite
    and never decreasing, kept as written (a take recorded with others on one
    clock starts above 0). Raises TakeError (a ValueError) with one line naming
    the file and the fault, the checks and wording of `pose_service --replay`."""
    def fail(reason: str) -> NoReturn:
        raise TakeError(f"cannot read take {os.fspath(path)}: {reason}")

    try:
        f = open(path, "rb")
    except OSError as error:
        fail(error.strerror or str(error))
    with f:
        # numpy's own reader of the .npy header; its messages are turned into ours.
        try:
            version = np.lib.format.read_magic(f)
        except ValueError:
            fail("not a .npy file (no NUMPY magic)")
        try:
            read_header = (np.lib.format.read_array_header_1_0 if version == (1, 0)
                           else np.lib.format.read_array_header_2_0)
            shape, _, dtype = read_header(f)
        except (ValueError, SyntaxError, TypeError) as error:
            fail(f"the .npy header is not readable ({_escaped(str(error), 120)})")
        if dtype != TAKE_DTYPE:
            fail(f"not a take: its element type is {_escaped(str(dtype.descr))}, "
                 f"expected {TAKE_DTYPE.descr}")
        if len(shape) != 1:
            fail("not a take: the array is not one-dimensional")
        count = shape[0]
        if count == 0:
            fail("the take holds no frames")
        data_offset = f.tell()
        available = os.fstat(f.fileno()).st_size - data_offset
        if available != count * TAKE_DTYPE.itemsize:
            fail(f"truncated or padded: {count} frames need {count * TAKE_DTYPE.itemsize} bytes "
                 f"of data, the file has {available}")
        take = np.fromfile(f, dtype=TAKE_DTYPE, count=count)
    arrival = take["arrival_s"]
    bad = ~np.isfinite(arrival)
    bad[1:] |= arrival[1:] < arrival[:-1]
    if bad.any():
        k = int(np.argmax(bad))
        fail(f"frame {k} has arrival_s {arrival[k]:f}: arrival times must be finite and never decrease")
    return take


def _create_beside(path: str) -> tuple[int, str]:
    """A new hidden temporary file in `path`'s folder: (descriptor, its path)."""
    folder, name = os.path.split(os.path.abspath(path))
    while True:
        # Not tempfile.mkstemp: its files are 0600 whatever the umask says.
        temporary = os.path.join(folder, f".{name}.{secrets.token_hex(4)}.tmp")
        try:
            flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0)
            return os.open(temporary, flags, 0o666), temporary
        except FileExistsError:
            continue


def check_take_destination(path: str | os.PathLike) -> None:
    """Fails (OSError, one line naming `path`) unless a take could be saved
    there: a file can be created in its folder and renamed, as save_take does."""
    path = os.fspath(path)
    folder = os.path.dirname(os.path.abspath(path))
    if os.path.isdir(path):
        raise OSError(f"cannot write {path}: it is a folder")
    if not os.path.isdir(folder):
        raise OSError(f"cannot write {path}: the folder {folder} does not exist")
    try:
        handle, temporary = _create_beside(path)
    except OSError as error:
        raise OSError(f"cannot write {path}: cannot create a file in {folder} "
                      f"({error.strerror or error})") from None
    os.close(handle)
    try:
        renamed, _ = os.path.splitext(temporary)
        os.replace(temporary, renamed)
        temporary = renamed
    except OSError as error:
        raise OSError(f"cannot write {path}: cannot rename a file in {folder} "
                      f"({error.strerror or error})") from None
    finally:
        os.unlink(temporary)


def _kind(value) -> str:
    if isinstance(value, np.ndarray):
        kind = "a structured array" if value.dtype.names else f"an array of {value.dtype}"
        return f"{kind} of shape {value.shape}"
    return f"a value of type {type(value).__name__}"


def _origin(origin, first_arrival: float) -> float:
    """save_take's origin, checked: a finite number of seconds, not after the first frame."""
    if isinstance(origin, (bool, np.bool_)) or not isinstance(origin, numbers.Real):
        raise TypeError(f"save_take: origin must be a time.monotonic() time in seconds, "
                        f"not {type(origin).__name__}")
    origin = float(origin)
    if not math.isfinite(origin):
        raise ValueError(f"save_take: origin {origin} is not a finite time")
    if origin > first_arrival:
        raise ValueError(f"save_take: origin {origin:f} is after the first frame's arrival "
                         f"({first_arrival:f}): arrival times would start below 0")
    return origin


def _as_take(source, origin=None) -> np.ndarray:
    """A take array from what save_take was given; ValueError or TypeError in one line."""
    expected = "frames (zumavo.Frame, as frames() yields them) or a take array (zumavo.TAKE_DTYPE)"
    if isinstance(source, np.ndarray):
        if source.dtype != TAKE_DTYPE:
            hint = (": it has no arrival times, pass the frames themselves"
                    if source.dtype == FRAME_DTYPE else "")
            raise TypeError(f"save_take: expected {expected}, got {_kind(source)}{hint}")
        if source.ndim != 1:
            raise ValueError(f"save_take: a take array is one-dimensional, got shape {source.shape}")
        if origin is not None:
            raise TypeError("save_take: origin is for frames; a take array keeps its own arrival_s")
        take = np.ascontiguousarray(source)
    elif isinstance(source, (str, bytes, dict, Frame)) or not hasattr(source, "__iter__"):
        raise TypeError(f"save_take: expected {expected}, got {_kind(source)}")
    else:
        frames = list(source)
        for i, frame in enumerate(frames):
            if type(frame) is not Frame:
                raise TypeError(f"save_take: expected {expected}; item {i} is {_kind(frame)}")
            if frame.arrival is None:
                raise ValueError(f"save_take: frame {i} (sequence {frame.sequence}) has no arrival time "
                                 "(a frame from last_frame())")
        raw = np.frombuffer(b"".join(frame._data[:FRAME_SIZE] for frame in frames), dtype=FRAME_DTYPE)
        take = np.zeros(len(frames), dtype=TAKE_DTYPE)
        for field in FRAME_DTYPE.names:
            take[field] = raw[field]
        if frames:
            arrivals = np.array([frame.arrival for frame in frames])
            take["arrival_s"] = arrivals - (arrivals[0] if origin is None else _origin(origin, arrivals[0]))
    if len(take) == 0:
        raise ValueError("save_take: no frames to save")
    arrival = take["arrival_s"]
    bad = ~np.isfinite(arrival)
    bad[1:] |= arrival[1:] < arrival[:-1]
    if bad.any():
        k = int(np.argmax(bad))
        raise ValueError(f"save_take: frame {k} has arrival_s {arrival[k]:f}: arrival times must be "
                         "finite and never decrease")
    return take


def save_take(path: str | os.PathLike, take, *, origin: float | None = None) -> None:
    """Writes a take that load_take reads back: from frames (what frames()
    yields, e.g. a list of them; arrival times from the first frame's) or from
    a take array of TAKE_DTYPE (kept as it is). Anything else is refused in
    one line. Written atomically: a partly written file never takes the name.
    The file gets the ordinary mode (0666 less the umask), as open() would give.

    `origin` (frames only) is the time.monotonic() time that arrival_s counts
    from instead of the first frame's: the takes of performers recorded
    together share one, the earliest first arrival among them, so that they
    keep one clock (each take then starts at its own first arrival after it)."""
    take = _as_take(take, origin)
    handle, temporary = _create_beside(os.fspath(path))
    try:
        with os.fdopen(handle, "wb") as out:
            np.save(out, take, allow_pickle=False)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise
