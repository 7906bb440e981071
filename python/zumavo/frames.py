"""The 408-byte pose frame as a numpy structured dtype, and a take (frames with arrival times)."""
from __future__ import annotations

import numpy as np

FRAME_SIZE = 408
JOINT_COUNT = 23

# The QuatMsg layout, little-endian, packed: the sequence number is the
# uint32 in the last four bytes of the C struct's pose_data.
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
# from the first frame of the recording. Saved with numpy.save as one .npy
# array of this dtype, the format pose_service --replay reads.
TAKE_DTYPE = np.dtype(FRAME_DTYPE.descr + [("arrival_s", "<f8")])


class Frame:
    """One pose frame: numpy views over its 408 bytes (no copy per field).

    `record` is the 0-d structured array of FRAME_DTYPE itself; np.stack or
    frames_to_array turns many frames into one array of that dtype. It is made
    on first use: a loop that only passes frames on pays for no numpy object."""

    __slots__ = ("_data", "_record", "arrival")

    def __init__(self, data, arrival: float | None = None) -> None:
        if len(data) < FRAME_SIZE:
            raise ValueError(f"a frame is {FRAME_SIZE} bytes, got {len(data)}")
        self._data = data
        self._record = None
        # time.monotonic() when the library delivered the frame (None for last_frame()).
        self.arrival = arrival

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


def frames_to_array(frames) -> np.ndarray:
    """One structured array of FRAME_DTYPE from Frame objects."""
    frames = list(frames)
    out = np.empty(len(frames), dtype=FRAME_DTYPE)
    for i, frame in enumerate(frames):
        out[i] = frame.record
    return out


def load_take(path) -> np.ndarray:
    """A take written by `record`: a 1-D array of TAKE_DTYPE. Raises ValueError otherwise."""
    take = np.load(path, allow_pickle=False)
    if take.dtype != TAKE_DTYPE or take.ndim != 1:
        raise ValueError(f"{path}: not a take (dtype {take.dtype}, shape {take.shape}); "
                         f"expected a 1-D array of {TAKE_DTYPE.descr}")
    return take


def save_take(path, take: np.ndarray) -> None:
    """Writes a take atomically: a partly written file never takes the name."""
    import os
    import tempfile

    take = np.ascontiguousarray(take, dtype=TAKE_DTYPE)
    folder = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(prefix=".take-", suffix=".npy", dir=folder)
    try:
        with os.fdopen(handle, "wb") as out:
            np.save(out, take, allow_pickle=False)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise
