"""Exceptions: one class per family of the library's statuses, all under zumavo.Error."""
from __future__ import annotations

import ctypes


class Error(Exception):
    """A failure reported by the library. `status` is its negative status (None
    where the failure is this package's own) and `meaning` what it says."""

    def __init__(self, status: int | None, meaning: str, operation: str = ""):
        self.status = status
        self.meaning = meaning
        text = f"{operation}: " if operation else ""
        text += meaning if status is None else f"{meaning} (status {status})"
        super().__init__(text)


class ArgumentError(Error, ValueError):
    """A bad argument: host, port, null handle or pointer."""


class NameNotFound(Error, ConnectionError):
    """The host name was not resolved."""


class ConnectionRefused(Error, ConnectionRefusedError):
    """Connection refused, or the host unreachable."""


class HandshakeRejected(Error, ConnectionError):
    """The service answered the WebSocket upgrade with a refusal."""


class Timeout(Error, TimeoutError):
    """Connecting and the handshake took longer than the library's limit."""


class StateError(Error):
    """The call does not fit the connection's state (already open, not open,
    no frame yet, open from a callback)."""


class AvatarError(Error, ValueError):
    """The avatar's points or the coordinate text cannot give foot vertices."""


class SendError(Error, ConnectionError):
    """Sending to the service failed or timed out."""


class InternalError(Error):
    """An unexpected failure inside the library."""


class ConnectionLost(Error, ConnectionError):
    """The connection ended without close() asking for it; raised once per end.

    `close_code` is the WebSocket close code when known, else None. The
    library's C interface reports only that the connection ended (its close
    callback takes no code), so a service's normal close (1000) and a TCP
    reset both come here with close_code None."""

    def __init__(self, close_code: int | None = None) -> None:
        self.close_code = close_code
        how = "" if close_code is None else f" (close code {close_code})"
        super().__init__(None, f"the connection to the service ended{how}")


# The family of each status; the words are the library's own (zumavo_ws_sdk_status_text).
_FAMILIES: dict[int, type[Error]] = {
    -1: ArgumentError,
    -2: NameNotFound,
    -3: ConnectionRefused,
    -4: HandshakeRejected,
    -5: Timeout,
    -6: StateError,
    -7: StateError,
    -8: StateError,
    -9: StateError,
    -10: AvatarError,
    -11: AvatarError,
    -12: SendError,
    -13: InternalError,
}


def error_for(status: int, operation: str = "", library: ctypes.CDLL | None = None) -> Error:
    """The exception for a failed status, in the words of `library` (by default
    the one load_library() finds)."""
    if library is None:
        from ._library import load_library
        library = load_library()
    meaning = library.zumavo_ws_sdk_status_text(status).decode("utf-8", "replace")
    return _FAMILIES.get(status, Error)(status, meaning, operation)
