"""The library's estimate of the service's clock, against the real pose_service stamping as a
machine whose clock is off would (--clock-offset-ms), through a proxy that delays each direction
(delay_proxy.py): the offset found within the uncertainty the library reports, and a frame's age
within it of the proxy's delay; paths of unequal delay, a service restarted with another clock,
and a service that holds its frames back (--send-delay-ms), which the estimate cannot see.

The cases run side by side, each with its own service, proxy process and client: an estimate
takes about two seconds to become ready (three pongs to pings sent once a second).
"""
import concurrent.futures
import statistics
import time
from dataclasses import dataclass

import pytest

import zumavo
from conftest import SERVICE
from delay_proxy import DelayProxyProcess
from pose_service_process import PoseService

MS = 1e-3
READY_WITHIN_S = 10
# A frame's age is measured by the library's arrival time, not by when a Python thread got to it;
# what is left between two readings of the state on a shared machine is this much at most.
READING_SLACK_S = 2 * MS


@dataclass(frozen=True)
class Case:
    offset_ms: int     # the service's clock minus ours
    out_ms: float      # our pings on their way to the service
    back_ms: float     # frames and pongs on their way to us
    send_delay_ms: int = 0

    @property
    def name(self):
        name = f"offset{self.offset_ms:+d}ms_out{self.out_ms:g}_back{self.back_ms:g}"
        return name + (f"_held{self.send_delay_ms}" if self.send_delay_ms else "")


@dataclass
class Seen:
    state: zumavo.State
    ages_at_arrival: list  # seconds, by the estimate


def age_at_arrival(client):
    """The last frame's age by the estimate when the library received it, or None when a frame
    came between the readings."""
    before = client.state()
    frame = client.last_frame()
    after = client.state()
    age = frame.age if frame is not None else None
    if age is None or after.frames != before.frames or after.last_frame_age is None:
        return None
    return age - after.last_frame_age


def watch(case, sampling_s=1.0):
    options = ["--rate", 100, "--clock-offset-ms", case.offset_ms, "--send-delay-ms", case.send_delay_ms]
    service = PoseService(SERVICE, *options, max_seconds=40)
    try:
        with DelayProxyProcess(service.port, case.out_ms * MS, case.back_ms * MS) as proxy, \
                zumavo.Client("127.0.0.1", proxy.port) as client:
            deadline = time.monotonic() + READY_WITHIN_S
            while not client.state().clock_ready:
                assert time.monotonic() < deadline, f"{case.name}: no estimate within {READY_WITHIN_S} s"
                time.sleep(0.05)
            ages = []
            until = time.monotonic() + sampling_s
            while time.monotonic() < until:
                age = age_at_arrival(client)
                if age is not None:
                    ages.append(age)
                time.sleep(0.02)
            return Seen(client.state(), ages)
    finally:
        service.stop()


GRID = [Case(offset, delay, delay) for offset in (-5000, 0, 3700) for delay in (0, 10, 40)]
ASYMMETRIC = Case(3700, 0, 40)
HELD_BACK = Case(0, 0, 0, send_delay_ms=40)


@pytest.fixture(scope="module")
def seen():
    cases = GRID + [ASYMMETRIC, HELD_BACK]
    with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
        return dict(zip(cases, pool.map(watch, cases)))


@pytest.mark.parametrize("case", GRID, ids=lambda case: case.name)
def test_the_offset_and_the_ages_are_right_within_the_uncertainty(seen, case):
    state, ages = seen[case].state, seen[case].ages_at_arrival
    assert state.clock_ready and ages
    error = state.service_clock_offset - case.offset_ms * MS
    assert abs(error) <= state.clock_uncertainty, (state, error)
    # The round trip is at least the proxy's two delays; the uncertainty half of it and the stamp's step.
    assert state.round_trip >= (case.out_ms + case.back_ms) * MS
    assert state.clock_uncertainty == pytest.approx(state.round_trip / 2 + 1 * MS, abs=1e-6)
    age = statistics.median(ages)
    assert abs(age - case.back_ms * MS) <= state.clock_uncertainty + READING_SLACK_S, (state, age)


def test_unequal_paths_are_off_by_half_the_difference_within_the_uncertainty(seen):
    state = seen[ASYMMETRIC].state
    error = state.service_clock_offset - ASYMMETRIC.offset_ms * MS
    half_difference = (ASYMMETRIC.out_ms - ASYMMETRIC.back_ms) / 2 * MS  # -20 ms: taken as behind
    assert error == pytest.approx(half_difference, abs=5 * MS), state
    assert abs(error) <= state.clock_uncertainty, state


def test_frames_held_back_after_their_stamp_are_invisible_to_the_estimate(seen):
    # The service stamps each frame 40 ms before it sends it: to the estimate its clock is 40 ms
    # behind, and a frame's age comes out short by the 40 ms it waited.
    state, ages = seen[HELD_BACK].state, seen[HELD_BACK].ages_at_arrival
    held_s = HELD_BACK.send_delay_ms * MS
    assert state.service_clock_offset == pytest.approx(-held_s, abs=state.clock_uncertainty + READING_SLACK_S)
    assert statistics.median(ages) == pytest.approx(0.0, abs=state.clock_uncertainty + READING_SLACK_S)


def test_a_restarted_service_is_estimated_afresh_with_its_own_clock(service_factory):
    ahead = service_factory("--rate", 100, "--clock-offset-ms", 3700)
    port = ahead.port
    with zumavo.Client("127.0.0.1", port, reconnect=True) as client:
        deadline = time.monotonic() + READY_WITHIN_S
        while not client.state().clock_ready:
            assert time.monotonic() < deadline
            time.sleep(0.05)
        assert client.state().service_clock_offset == pytest.approx(3.7, abs=0.01)
        ahead.stop()
        with pytest.raises(zumavo.ConnectionLost):
            for _ in client.frames(timeout=5):
                pass
        behind = service_factory("--rate", 100, "--clock-offset-ms=-5000", port=port)
        # The new connection's first frames come before its estimate: no age from the old clock.
        first = next(iter(client.frames(timeout=5)))
        assert first.age is None
        deadline = time.monotonic() + READY_WITHIN_S
        while not client.state().clock_ready:
            assert time.monotonic() < deadline
            time.sleep(0.05)
        state = client.state()
        assert state.reconnections == 1
        assert abs(state.service_clock_offset - -5.0) <= state.clock_uncertainty, state
        age = client.last_frame().age
        assert age is not None and -0.1 < age < 1.0
        behind.stop()
