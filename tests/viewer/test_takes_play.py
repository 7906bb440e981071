"""pose_relay --web playing two performers' takes of one run together: each take's frames to its
own performer's seat, the takes lined up on their common clock (the later take's frames come
while the earlier one is in its second second, as they were recorded)."""
import numpy as np

from programs import finish, program_path, start_relay
from web_clients import frame_sequence, frame_uid, read_socket
from zumavo.frames import TAKE_DTYPE, save_take


def still_take(count, start_s, first_sequence):
    """`count` frames at 60 frames/s from start_s on the run's clock, each named by its sequence."""
    take = np.zeros(count, dtype=TAKE_DTYPE)
    take["root_quat_xyzw"] = [0, 0, 0, 1]
    take["joint_quats"] = [0, 0, 0, 1]
    take["trans"][:, 1] = 0.9
    take["sequence"] = np.arange(first_sequence, first_sequence + count)
    take["arrival_s"] = start_s + np.arange(count) / 60
    return take


def test_two_takes_play_each_to_its_seat_on_their_clock(tmp_path):
    save_take(tmp_path / "first.npy", still_take(120, 0.0, 1000))  # two seconds from the run's start
    save_take(tmp_path / "later.npy", still_take(60, 1.0, 5000))   # its second second
    relay = start_relay("--take", program_path(tmp_path / "first.npy"),
                        "--take", "3=" + program_path(tmp_path / "later.npy"), seconds=30)
    try:
        texts, frames = read_socket(relay.url, 4.5)  # two loops and more
    finally:
        finish(relay)
    assert texts[0] == {"type": "hello", "protocol": 1, "performers": ["0", "3"]}
    seen = [(frame_uid(f), frame_sequence(f)) for f in frames]
    assert {uid for uid, _ in seen} == {0, 3}
    assert all(1000 <= s < 1120 for uid, s in seen if uid == 0) and all(5000 <= s < 5060 for uid, s in seen if uid == 3)
    # Each of the later take's frames comes after the first take's frame of its moment or near it.
    last_first = None
    for uid, sequence in seen:
        if uid == 0:
            last_first = sequence - 1000
        elif last_first is not None:
            assert last_first >= 50, (sequence - 5000, last_first)
