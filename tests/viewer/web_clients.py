"""Plain clients of the relay's web server: raw HTTP over a socket, and a WebSocket reader."""
import asyncio
import json
import socket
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


def read_socket(url, seconds, max_frames=None):
    """What a WebSocket client of /ws gets within `seconds`: (texts as dicts, binary messages)."""
    import websockets

    async def read():
        texts, frames = [], []
        async with websockets.connect(url.replace("http://", "ws://", 1) + "ws", open_timeout=10) as ws:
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
