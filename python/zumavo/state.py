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
    attempt starts (0.0 once it is under way), None when none is planned."""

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
    )


def _next_attempt_in(record: ZumavoWsSdkState) -> float | None:
    if record.next_attempt_steady_ns == 0:
        return None
    return max(0, record.next_attempt_steady_ns - record.now_steady_ns) / 1e9
