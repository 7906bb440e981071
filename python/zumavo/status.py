"""The library's status numbers, by the names the C header gives them
(ZUMAVO_WS_SDK_<NAME>): the one table the package takes them from, checked
against the header by the shared-facts test. Their meanings are the
library's own (zumavo_ws_sdk_status_text)."""
import enum


class Status(enum.IntEnum):
    OK = 0
    E_ARGUMENT = -1
    E_RESOLVE = -2
    E_CONNECT = -3
    E_HANDSHAKE = -4
    E_TIMEOUT = -5
    E_ALREADY_OPEN = -6
    E_NOT_OPEN = -7
    E_NO_FRAME = -8
    E_NOT_SUPPORTED = -9
    E_FOOT_POINTS = -10
    E_COORDINATE_TEXT = -11
    E_SEND = -12
    E_INTERNAL = -13
    E_SERVICE_CLOSED = -14
    E_CONNECTION_LOST = -15
    E_PROTOCOL = -16
    E_SILENT = -17
    E_NOT_READY = -18
