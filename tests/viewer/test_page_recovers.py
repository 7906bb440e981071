"""The page under trouble: the service killed and back, one performer lost and back beside another,
the relay started before the service and restarted under the open page, and many and bad clients
at once, while the page keeps drawing and VMC keeps sending."""
import asyncio
import socket
import threading
import time

import numpy as np
import pytest

from page_checks import BACKGROUND, colour, decoded, frame_joints, joint_colour_failures, look
from programs import free_port, start_relay, start_service, wait_for


def hud(page):
    return page.evaluate("document.getElementById('hud').textContent")


def drawn_sequence(page):
    snapshot = page.evaluate("viewer.snapshot()")
    return snapshot and snapshot["sequence"]


def draws_again(page, timeout, what):
    """The page draws new frames: the drawn sequence moves on twice."""
    first = wait_for(lambda: drawn_sequence(page), timeout, what)
    wait_for(lambda: (drawn_sequence(page) or 0) > first or (drawn_sequence(page) or 0) < first, timeout, what)


def test_service_killed_and_back(browser, programs):
    service = programs.service()
    port = service.port
    relay = programs.relay("--host", "127.0.0.1", "--port", port)
    page = browser.open(relay.url)
    page.wait_for("window.viewer && viewer.state().service === 'open' && viewer.state().drawn_fps > 10", 15)
    service.kill()
    killed = time.monotonic()
    state = page.wait_for("viewer.state().service !== 'open' && viewer.state().end_status !== 0 && viewer.state()",
                          5, "the page leaving 'open' within 5 s of the service's end")
    assert state["service"] in ("reconnecting", "opening", "closed"), state
    assert time.monotonic() - killed < 5
    # The HUD line is rewritten at the page's next display refresh, after the state changed.
    reasons = ("E_CONNECTION_LOST", "E_SERVICE_CLOSED", "E_SILENT")
    wait_for(lambda: any(reason in hud(page) for reason in reasons), 3, "the HUD naming why the service ended")
    assert state["reason"], state
    programs.service(port)
    page.wait_for("viewer.state().service === 'open'", 15, "the service's state open again")
    draws_again(page, 10, "drawing again after the service came back")
    page.close()


def test_relay_before_the_service_then_restarted(browser, programs):
    port = free_port()
    web_port = free_port()
    relay = programs.relay("--host", "127.0.0.1", "--port", port, web=f"127.0.0.1:{web_port}")
    page = browser.open(relay.url)
    page.wait_for("window.viewer && viewer.state().relay === 'open'", 15)
    wait_for(lambda: "service: connecting" in hud(page), 5, "the HUD saying 'service: connecting'")
    assert page.evaluate("viewer.snapshot()") is None
    programs.service(port)
    draws_again(page, 15, "drawing once the service is there")

    relay.kill()
    page.wait_for("viewer.state().relay !== 'open'", 5, "the page seeing the relay gone")
    programs.relay("--host", "127.0.0.1", "--port", port, web=f"127.0.0.1:{web_port}")
    page.wait_for("viewer.state().relay === 'open'", 15, "the page back on the restarted relay")
    draws_again(page, 15, "drawing from the restarted relay")
    page.close()


# In the page, at the first display refresh that draws performer 3 as `dimmed` says, the picture is
# held (pause holds poses and dimming alike): what the test then reads is what was drawn. The state
# and the HUD's text are of that refresh (the HUD goes on saying the state of the moment).
HOLD_WHEN = """new Promise((resolve) => {
  const look = () => {
    const performer = viewer.state().performers[1];
    if (performer.dimmed === %s && (%s)) {
      viewer.pause();
      resolve([viewer.state(), document.getElementById("hud").textContent]);
    } else {
      requestAnimationFrame(look);
    }
  };
  requestAnimationFrame(look);
})"""


def test_a_lost_performer_is_dimmed_where_it_was_and_comes_back(browser, programs, rest):
    # The service drops each connection of performer 3 two seconds after it opened; the library
    # makes it again at once. Performer 0 walks on.
    service = programs.service(0, "--drop", "3@2")
    relay = programs.relay("--host", "127.0.0.1", "--port", service.port, "--uid", "0,3")
    page = browser.open(relay.url)
    page.wait_for("window.viewer && viewer.state().performers.length === 2 &&"
                  " viewer.state().performers.every((p) => p.drawn_fps >= 5)", 15, "both performers drawn")
    # Follow keeps the performer picked where it is on the page as it walks.
    look(page, "front", "3")
    page.evaluate("document.getElementById('follow').click()")
    before = page.evaluate("viewer.project(0, '3')")
    time.sleep(1)
    after = page.evaluate("viewer.project(0, '3')")
    assert abs(after["x"] - before["x"]) < 15 and abs(after["y"] - before["y"]) < 15, (before, after)

    state, held_hud = page.evaluate(HOLD_WHEN % ("true", "true"))
    lost = state["performers"][1]
    assert lost["service"] != "open" and lost["dimmed"], lost
    assert state["performers"][0]["service"] == "open" and not state["performers"][0]["dimmed"], state
    # Drawn where it was last: its joints are still forward kinematics of its last frame.
    snapshot = page.evaluate("viewer.snapshot()")
    last = snapshot["performers"][1]
    assert np.abs(np.array(last["joints"]) - frame_joints(decoded(last), rest)).max() <= 1e-4
    _, pixels = page.screenshot()
    full = colour(lost["colour"])
    missed, checked = joint_colour_failures(page, "3", full, ["0", "3"], pixels)
    assert checked >= 12 and len(missed) == checked, f"performer 3 lost and drawn at full colour: {missed}"
    # Still there, though: faded over what is behind it (its own bones, faded too, or the floor).
    gone, _ = joint_colour_failures(page, "3", BACKGROUND, ["0", "3"], pixels)
    assert len(gone) == checked, "performer 3 lost and not drawn"
    assert "performer 3 · service: reconnecting" in held_hud or "performer 3 · service: opening" in held_hud, held_hud

    # Back: open again, drawn at full colour, its frames moving on. (Performer 0 may stand in
    # front of some of its joints: those are left out.)
    page.evaluate("viewer.resume()")
    state, _ = page.evaluate(HOLD_WHEN % ("false", "viewer.snapshot().performers[1].sequence !== %d" % last["sequence"]))
    back = state["performers"][1]
    assert back["service"] == "open" and not back["dimmed"], back
    _, pixels = page.screenshot()
    missed, checked = joint_colour_failures(page, "3", full, ["0", "3"], pixels)
    assert checked >= 12 and not missed, missed
    page.close()


class VmcCounter:
    """A UDP socket on loopback that counts the datagrams it gets."""

    def __init__(self):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", 0))
        self.socket.settimeout(0.2)
        self.port = self.socket.getsockname()[1]
        self.count = 0
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            try:
                self.socket.recv(2048)
                self.count += 1
            except socket.timeout:
                pass

    def close(self):
        self.running = False
        self.thread.join()
        self.socket.close()


def upgrade(port):
    return (f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n").encode()


def test_many_and_bad_clients_hold_up_nothing(browser, programs):
    service = programs.service()
    vmc = VmcCounter()
    cap = 4
    relay = programs.relay("--host", "127.0.0.1", "--port", service.port, "--vmc", f"127.0.0.1:{vmc.port}",
                           "--web-max", cap)
    page = browser.open(relay.url)  # viewer 1
    page.wait_for("window.viewer && viewer.state().drawn_fps >= 5", 15)
    sockets = []
    try:
        # Viewer 2 never reads, with a tiny receive buffer, so that the relay's writes to it stall.
        stalled = socket.socket()
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
        stalled.connect(("127.0.0.1", relay.web_port))
        stalled.sendall(upgrade(relay.web_port))
        sockets.append(stalled)
        # Viewers 3 and 4 just connect; one more is refused.
        quiet = []
        for _ in range(2):
            viewer = socket.create_connection(("127.0.0.1", relay.web_port))
            viewer.sendall(upgrade(relay.web_port))
            assert viewer.recv(4096).startswith(b"HTTP/1.1 101")
            quiet.append(viewer)
        sockets.extend(quiet)
        extra = socket.create_connection(("127.0.0.1", relay.web_port))
        extra.sendall(upgrade(relay.web_port))
        assert extra.recv(4096).startswith(b"HTTP/1.1 503")
        extra.close()
        # Viewer 4 leaves; a client that floods the relay with messages takes its place.
        quiet[1].close()
        flood_ended = threading.Event()

        def flood():
            import websockets

            async def run():
                async with websockets.connect(relay.url.replace("http", "ws", 1) + "ws") as ws:
                    while not flood_ended.is_set():
                        await ws.send(b"x" * 1000)
                        await asyncio.sleep(0)

            try:
                asyncio.run(run())
            except Exception:
                pass  # the relay closed it
            flood_ended.set()

        flooder = threading.Thread(target=flood, daemon=True)
        flooder.start()
        vmc_before = vmc.count
        time.sleep(3)
        state = page.evaluate("viewer.state()")
        vmc_rate = (vmc.count - vmc_before) / 3
        flooder_closed = flood_ended.is_set()
        flood_ended.set()
        flooder.join(10)
    finally:
        for s in sockets:
            s.close()
        vmc.close()
    # The walk is 60 frames/s, and the page gets every one; VMC sends two datagrams a frame. How
    # often the page draws depends on the CPU (SwiftShader) left by the other tests: it draws.
    assert state["received_fps"] >= 50 and state["drawn_fps"] >= 5 and state["skipped"] < 30, state
    assert vmc_rate >= 100, f"VMC sent {vmc_rate:.0f} datagrams/s"
    assert flooder_closed, "the relay let a client flood it for 3 s"
    assert relay.process.poll() is None
    page.close()
