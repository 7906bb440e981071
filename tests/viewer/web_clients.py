"""Plain clients of the relay's web server: raw HTTP over a socket, and a WebSocket reader."""
import asyncio
import json
import socket
import struct
import time


def http_exchange(port, request: bytes, timeout=15.0):
    """Sends the bytes, returns (status or None, seconds until the server closed)."""
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        try:
            s.sendall(request)
        except (BrokenPipeError, ConnectionResetError):
            pass
        answer = b""
        try:
            while chunk := s.recv(65536):
                answer += chunk
        except (ConnectionResetError, socket.timeout):
            pass
    status = int(answer.split(b" ", 2)[1]) if answer.startswith(b"HTTP/1.") else None
    return status, time.monotonic() - started, answer


def read_socket(url, seconds, max_frames=None, sends=()):
    """What a WebSocket client of /ws gets within `seconds`, after sending each message of
    `sends`: (texts as dicts, binary messages)."""
    import websockets

    async def read():
        texts, frames = [], []
        async with websockets.connect(url.replace("http://", "ws://", 1) + "ws", open_timeout=10) as ws:
            for message in sends:
                await ws.send(message)
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline and (max_frames is None or len(frames) < max_frames):
                try:
                    message = await asyncio.wait_for(ws.recv(), max(0.01, deadline - time.monotonic()))
                except asyncio.TimeoutError:
                    break
                if isinstance(message, str):
                    texts.append(json.loads(message))
                else:
                    frames.append(message)
        return texts, frames

    return asyncio.run(read())


def frame_uid(message: bytes) -> int:
    """The performer of a frame message: its first 8 bytes, a little-endian int64."""
    return struct.unpack_from("<q", message, 0)[0]


def frame_sequence(message: bytes) -> int:
    """The sequence number of a frame message's 408-byte frame (which follows the uid)."""
    return struct.unpack_from("<I", message, 8 + 396)[0]


def upgrade_request(port) -> bytes:
    return (f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n").encode()


# A text message of one byte from a client: masked, with a mask of zeros.
CLIENT_TEXT = b"\x81\x81\x00\x00\x00\x00x"


class RawSocketReader:
    """A WebSocket client over a plain socket with a small receive buffer, which reads only when
    asked: what a browser that falls behind looks like from the relay."""

    def __init__(self, port, receive_buffer=4096):
        self.socket = socket.socket()
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.socket.settimeout(15)
        self.socket.connect(("127.0.0.1", port))
        self.socket.sendall(upgrade_request(port))
        self._pending = b""
        while b"\r\n\r\n" not in self._pending:
            self._pending += self._receive()
        answer, self._pending = self._pending.split(b"\r\n\r\n", 1)
        assert answer.startswith(b"HTTP/1.1 101"), answer

    def _receive(self):
        chunk = self.socket.recv(65536)
        if not chunk:
            raise ConnectionError("the relay closed the socket")
        return chunk

    def _take(self, n):
        while len(self._pending) < n:
            self._pending += self._receive()
        taken, self._pending = self._pending[:n], self._pending[n:]
        return taken

    def message(self):
        """The next message: (True for a binary one, its payload)."""
        first, second = self._take(2)
        length = second & 0x7f
        if length == 126:
            length = struct.unpack(">H", self._take(2))[0]
        elif length == 127:
            length = struct.unpack(">Q", self._take(8))[0]
        return first & 0x0f == 2, self._take(length)

    def frames(self, count, pause_s=0.0, texts=None):
        """The next `count` frame messages, `pause_s` between reads; the texts passed over go to `texts`."""
        found = []
        while len(found) < count:
            binary, payload = self.message()
            if binary:
                found.append(payload)
                if pause_s:
                    time.sleep(pause_s)
            elif texts is not None:
                texts.append(json.loads(payload))
        return found

    def sequences(self, count):
        """The sequence numbers of the next `count` frames, texts passed over."""
        return [frame_sequence(frame) for frame in self.frames(count)]

    def close(self):
        self.socket.close()
