"""Exceptions: one class per family of the library's statuses, all under zumavo.Error."""
from __future__ import annotations

import ctypes

from .status import Status


class Error(Exception):
    """A failure reported by the library. `status` is its negative status (None
    where the failure is this package's own) and `meaning` what it says."""

    def __init__(self, status: int | None, meaning: str, operation: str = ""):
        self.status = status
        self.meaning = meaning
        text = f"{operation}: " if operation else ""
        text += meaning if status is None else f"{meaning} (status {status})"
        super().__init__(text)

    @classmethod
    def _for_status(cls, status: int, meaning: str, operation: str) -> "Error":
        return cls(status, meaning, operation)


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

    From the library's state at the end: `status` says how it ended (by
    zumavo.Status: E_SERVICE_CLOSED the service closed it, E_CONNECTION_LOST
    the socket failed or the service went away, E_PROTOCOL the service broke
    the protocol, E_SILENT the service fell silent), `close_code` is the
    WebSocket close code the service sent (None when the connection was lost
    without one, as when the socket failed), and `reason` the library's one
    line about it."""

    def __init__(self, close_code: int | None = None, *, status: int | None = None,
                 meaning: str | None = None, reason: str = "", operation: str = "") -> None:
        self.status = status
        self.meaning = meaning or "the connection to the service ended"
        self.close_code = close_code
        self.reason = reason
        # One line: what ended, the library's words on why (its reason names
        # the close code), then the numbers.
        text = f"{operation}: " if operation else ""
        text += "the connection to the service ended"
        if reason or meaning:
            text += f": {reason or meaning}"
        numbers = [] if close_code is None or reason else [f"close code {close_code}"]
        numbers += [] if status is None else [f"status {status}"]
        if numbers:
            text += f" ({', '.join(numbers)})"
        Exception.__init__(self, text)

    @classmethod
    def _for_status(cls, status: int, meaning: str, operation: str) -> "ConnectionLost":
        return cls(status=status, meaning=meaning, operation=operation)


# The family of each status; the words are the library's own (zumavo_ws_sdk_status_text).
_FAMILIES: dict[int, type[Error]] = {
    Status.E_ARGUMENT: ArgumentError,
    Status.E_RESOLVE: NameNotFound,
    Status.E_CONNECT: ConnectionRefused,
    Status.E_HANDSHAKE: HandshakeRejected,
    Status.E_TIMEOUT: Timeout,
    Status.E_ALREADY_OPEN: StateError,
    Status.E_NOT_OPEN: StateError,
    Status.E_NO_FRAME: StateError,
    Status.E_NOT_SUPPORTED: StateError,
    Status.E_FOOT_POINTS: AvatarError,
    Status.E_COORDINATE_TEXT: AvatarError,
    Status.E_SEND: SendError,
    Status.E_INTERNAL: InternalError,
    # How a connection ended: the service closed it, it was lost, the service
    # broke the protocol, or it fell silent.
    Status.E_SERVICE_CLOSED: ConnectionLost,
    Status.E_CONNECTION_LOST: ConnectionLost,
    Status.E_PROTOCOL: ConnectionLost,
    Status.E_SILENT: ConnectionLost,
}


def error_for(status: int, operation: str = "", library: ctypes.CDLL | None = None) -> Error:
    """The exception for a failed status, in the words of `library` (by default
    the one load_library() finds)."""
    if library is None:
        from ._library import load_library
        library = load_library()
    meaning = library.zumavo_ws_sdk_status_text(status).decode("utf-8", "replace")
    return _FAMILIES.get(status, Error)._for_status(status, meaning, operation)
