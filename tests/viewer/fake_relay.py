"""A stand-in for the relay's web server that speaks a protocol number of the test's choosing: the
page's own files (as this build lays them out) and a /ws that sends a hello, one performer's
skeleton and a frame of it, then holds the connection open. With a `Clocks`, it is a relay whose
clock is off from the page's and whose service's is off from its own: it answers time requests on
its clock, says its estimate of the service's clock in its states (not ready for a while first),
and sends frames stamped on the service's clock a known time before they go."""
import asyncio
import dataclasses
import http
import itertools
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


@dataclasses.dataclass(frozen=True)
class Clocks:
    relay_ahead_ms: float    # the relay's clock minus the page's (this machine's)
    service_ahead_ms: float  # the service's clock minus the relay's, as the relay's estimate says
    uncertainty_ms: float    # the estimate's
    frame_age_ms: float      # how long before it goes each frame was stamped
    ready_after_s: float     # the estimate said not ready until then


def state_message(clocks, ready):
    return {"type": "state", "performer": "0", "source": "service", "service": "open", "retrying": False,
            "end_status": 0, "end_status_name": "", "close_code": 0, "reason": "", "reconnections": 0,
            "frames": 1, "malformed": 0, "skipped": 0, "relay_time_ms": 0,
            "round_trip_ms": 2 * clocks.uncertainty_ms - 2 if ready else 0,
            "service_clock_offset_ms": clocks.service_ahead_ms if ready else 0,
            "clock_uncertainty_ms": clocks.uncertainty_ms if ready else 0, "clock_ready": ready}


class FakeRelay:
    def __init__(self, viewer_folder: pathlib.Path, protocol: int, rest, clocks=None):
        import websockets
        self.folder = viewer_folder
        self.protocol = protocol
        self.clocks = clocks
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
        import websockets
        from zumavo.skeleton import JOINT_NAMES, PARENTS
        await ws.send(json.dumps({"type": "hello", "protocol": self.protocol, "performers": ["0"]}))
        await ws.send(json.dumps({"type": "skeleton", "performer": "0", "names": list(JOINT_NAMES),
                                  "parents": list(PARENTS), "rest": self.rest}))
        await ws.send(struct.pack("<q", 0) + standing_frame())
        if self.clocks is None:
            await ws.wait_closed()
            return
        clocks = self.clocks
        relay_ms = lambda: time.time() * 1000 + clocks.relay_ahead_ms  # noqa: E731

        async def answer_time_requests():
            async for message in ws:
                request = json.loads(message)
                await ws.send(json.dumps({"type": "time", "page_ms": request["page_ms"], "relay_ms": relay_ms()}))

        answering = asyncio.ensure_future(answer_time_requests())
        started = time.monotonic()
        try:
            for sequence in itertools.count(2):
                ready = time.monotonic() - started >= clocks.ready_after_s
                if sequence % 10 == 0:
                    await ws.send(json.dumps(state_message(clocks, ready)))
                stamp = relay_ms() + clocks.service_ahead_ms - clocks.frame_age_ms
                await ws.send(struct.pack("<q", 0) + standing_frame(sequence)[:400] + struct.pack("<Q", round(stamp)))
                await asyncio.sleep(0.02)
        except websockets.ConnectionClosed:
            pass
        finally:
            answering.cancel()

    def close(self):
        self._loop.call_soon_threadsafe(self._stop.set)
        self._thread.join(10)
