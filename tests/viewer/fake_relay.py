"""A stand-in for the relay's web server that speaks a protocol number of the test's choosing: the
page's own files (as this build lays them out) and a /ws that sends a hello, one performer's
skeleton and a frame of it, then holds the connection open."""
import asyncio
import http
import json
import pathlib
import struct
import threading
import time

CONTENT_TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
                 ".css": "text/css; charset=utf-8"}


def standing_frame(sequence=1):
    """408 bytes: the pelvis 0.9 m up, every rotation the identity."""
    identity = struct.pack("<4f", 0, 0, 0, 1)
    return (struct.pack("<3f", 0, 0.9, 0) + identity + identity * 23 + struct.pack("<I", sequence)
            + struct.pack("<Q", int(time.time() * 1000)))


class FakeRelay:
    def __init__(self, viewer_folder: pathlib.Path, protocol: int, rest):
        import websockets
        self.folder = viewer_folder
        self.protocol = protocol
        self.rest = [list(map(float, point)) for point in rest]
        self._loop = asyncio.new_event_loop()
        self._stop = None
        started = threading.Event()

        async def serve():
            self._stop = asyncio.Event()
            async with websockets.serve(self._socket, "127.0.0.1", 0, process_request=self._file) as server:
                self.port = server.sockets[0].getsockname()[1]
                started.set()
                await self._stop.wait()

        self._thread = threading.Thread(target=lambda: self._loop.run_until_complete(serve()), daemon=True)
        self._thread.start()
        if not started.wait(10):
            raise AssertionError("the fake relay did not start")
        self.url = f"http://127.0.0.1:{self.port}/"

    async def _file(self, path, headers):
        if path == "/ws":
            return None
        name = "index.html" if path == "/" else path.lstrip("/")
        file = self.folder / name
        if ".." in name or not file.is_file():
            return http.HTTPStatus.NOT_FOUND, [], b"not found\n"
        return http.HTTPStatus.OK, [("Content-Type", CONTENT_TYPES.get(file.suffix, "text/plain"))], file.read_bytes()

    async def _socket(self, ws, path=None):
        from zumavo.skeleton import JOINT_NAMES, PARENTS
        await ws.send(json.dumps({"type": "hello", "protocol": self.protocol, "performers": ["0"]}))
        await ws.send(json.dumps({"type": "skeleton", "performer": "0", "names": list(JOINT_NAMES),
                                  "parents": list(PARENTS), "rest": self.rest}))
        await ws.send(struct.pack("<q", 0) + standing_frame())
        await ws.wait_closed()

    def close(self):
        self._loop.call_soon_threadsafe(self._stop.set)
        self._thread.join(10)
