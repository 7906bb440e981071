"""A connection's state as the library keeps it: zumavo.State and zumavo.Connection."""
from __future__ import annotations

import ctypes
import enum
from dataclasses import dataclass

from ._library import ZumavoWsSdkState
from .errors import InternalError, error_for


class Connection(str, enum.Enum):
    """Where a client's connection stands. OPENING: the open is under way;
    RECONNECTING: it was lost and the client, made with reconnect=True, tries
    again with backoff."""

    CLOSED = "closed"
    OPENING = "opening"
    OPEN = "open"
    RECONNECTING = "reconnecting"


# Indexed by the library's value of each state.
_BY_VALUE = (Connection.CLOSED, Connection.OPENING, Connection.OPEN, Connection.RECONNECTING)


@dataclass(frozen=True)
class State:
    """A client's state when it was taken (Client.state()).

    The counts start again at every open. `last_frame_age` is the seconds since
    the last frame arrived, None before the first. The `end_` fields say why
    the last connection ended, all 0, None and "" while none has: `end_status`
    is 0 after close(), the failed open's status, or -14 to -17 for a loss (the
    statuses of ConnectionLost); `end_close_code` the WebSocket close code the
    service sent (after close(), the one it answered with), None when none
    came; `end_reason` the library's one line about it. They stay through a
    reconnection, until the next end.

    The outage under way, all 0 and None while connected: `reconnect_attempts`
    failed since the connection was lost (or since an open with wait=False,
    before its first connection), `last_attempt_status` the last one's status
    (e.g. -3, refused), and `next_attempt_in` the seconds until the next
    attempt starts (0.0 once it is under way), None when none is planned.

    The open connection's estimate of the service's wall clock, in seconds,
    all 0.0 until its first pong and frame and again after a loss:
    `round_trip` the smallest round trip of the library's pings over the last
    30 s, `service_clock_offset` the service's wall clock minus ours, and
    `clock_uncertainty` how far that may be off. `clock_ready` is True once the
    connection has had three pongs and a second of frames; Frame.age uses
    the estimate from then on."""

    connection: Connection
    frames: int
    malformed_messages: int
    reconnections: int
    last_frame_age: float | None
    end_status: int
    end_close_code: int | None
    end_reason: str
    reconnect_attempts: int = 0
    last_attempt_status: int = 0
    next_attempt_in: float | None = None
    round_trip: float = 0.0
    service_clock_offset: float = 0.0
    clock_uncertainty: float = 0.0
    clock_ready: bool = False


def read_state(lib: ctypes.CDLL, handle: int) -> State:
    """The state of a live handle, from the library."""
    record = ZumavoWsSdkState(size=ctypes.sizeof(ZumavoWsSdkState))
    status = lib.zumavo_ws_sdk_get_state(handle, ctypes.byref(record))
    if status != 0:
        raise error_for(status, "state", lib)
    if not 0 <= record.connection < len(_BY_VALUE):
        raise InternalError(None, f"the library reports an unknown connection state {record.connection}")
    last = record.last_frame_steady_ns
    return State(
        connection=_BY_VALUE[record.connection],
        frames=record.frames,
        malformed_messages=record.malformed_messages,
        reconnections=record.reconnections,
        last_frame_age=None if last == 0 else max(0, record.now_steady_ns - last) / 1e9,
        end_status=record.end_status,
        end_close_code=record.end_close_code or None,
        end_reason=record.end_reason.decode("utf-8", "replace"),
        reconnect_attempts=record.reconnect_attempts,
        last_attempt_status=record.last_attempt_status,
        next_attempt_in=_next_attempt_in(record),
        round_trip=record.round_trip_ns / 1e9,
        service_clock_offset=record.service_clock_offset_ns / 1e9,
        clock_uncertainty=record.clock_uncertainty_ns / 1e9,
        clock_ready=record.clock_ready != 0,
    )


def read_clock_offset_ns(lib: ctypes.CDLL, handle: int) -> int | None:
    """The open connection's estimate of the service's wall clock minus ours,
    in ns, or None while it is not ready."""
    record = ZumavoWsSdkState(size=ctypes.sizeof(ZumavoWsSdkState))
    if lib.zumavo_ws_sdk_get_state(handle, ctypes.byref(record)) != 0 or not record.clock_ready:
        return None
    return record.service_clock_offset_ns


def _next_attempt_in(record: ZumavoWsSdkState) -> float | None:
    if record.next_attempt_steady_ns == 0:
        return None
    return max(0, record.next_attempt_steady_ns - record.now_steady_ns) / 1e9
