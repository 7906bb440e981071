"""What the page draws is the relay's frames, right: the joints it shows are forward kinematics of
the very bytes it drew, on screen where it says they are; it fetches nothing from anywhere but
its own origin; and it plays a take with the take's own frames."""
import base64
import os
import pathlib
import struct
import sys

import numpy as np
import pytest

from chromium import webgl_renderer

# The take maker of the receivers' tests.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "relay_receivers"))
from programs import program_path, wait_for

JOINT_COLOUR = np.array([0xff, 0x8c, 0x1a]) / 255
# Where the test leaves its picture of the page (docs/viewer.png is one of them).
PICTURE = os.environ.get("ZUMAVO_VIEWER_PICTURE", "")


def frame_joints(frame: bytes, rest):
    from zumavo.frames import FRAME_DTYPE
    from zumavo.skeleton import pose_joints
    return pose_joints(np.frombuffer(frame, dtype=FRAME_DTYPE), rest)[0]


def drawing(page, timeout=15):
    """Waits until the page draws frames at a steady rate, then pauses it: its snapshot."""
    # Drawing on the CPU (SwiftShader) beside other tests, the page's own rate is not for asserting.
    page.wait_for("window.viewer && viewer.state().relay === 'open' && viewer.state().drawn_fps >= 5",
                  timeout, "the page drawing frames")
    page.evaluate("viewer.pause()")
    # A refresh or two for the pause to hold the frame last drawn.
    page.evaluate("new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))")
    return page.evaluate("viewer.snapshot()")


def test_webgl_runs_on_swiftshader(browser):
    page = browser.open("about:blank")
    renderer = webgl_renderer(page)
    page.close()
    assert renderer, "WebGL does not run in headless chromium here: the page cannot draw"
    assert "SwiftShader" in renderer, f"WebGL runs, but not on SwiftShader: {renderer}"


def test_drawn_joints_are_the_frames_forward_kinematics(browser, programs, rest):
    service = programs.service()
    relay = programs.relay("--host", "127.0.0.1", "--port", service.port)
    page = browser.open(relay.url)
    snapshot = drawing(page)
    frame = base64.b64decode(snapshot["frame"])
    assert len(frame) == 408
    assert struct.unpack_from("<I", frame, 396)[0] == snapshot["sequence"]
    assert struct.unpack_from("<Q", frame, 400)[0] == snapshot["timestamp_ms"]
    expected = frame_joints(frame, rest)
    drawn = np.array(snapshot["joints"])
    assert np.abs(drawn - expected).max() <= 1e-4, np.abs(drawn - expected).max(axis=1)
    # The walk moves: a drawn pose is not the rest pose.
    assert np.abs(drawn - rest).max() > 0.01

    png, pixels = page.screenshot()
    scale = pixels.shape[1] / page.evaluate("innerWidth")
    for j in range(24):
        at = page.evaluate(f"viewer.project({j})")
        x, y = int(round(at["x"] * scale)), int(round(at["y"] * scale))
        assert 0 <= x < pixels.shape[1] and 0 <= y < pixels.shape[0], f"joint {j} off screen at {at}"
        assert np.abs(pixels[y, x] - JOINT_COLOUR).max() < 0.1, f"joint {j}: {pixels[y, x]} at ({x}, {y})"

    state = page.evaluate("viewer.state()")
    assert state["service"] == "open" and state["relay"] == "open", state
    # The page takes the relay's clock from when it handles the state messages; a headless page
    # drawing on the CPU of a sanitizer build handles them late, which reads as a younger frame.
    assert state["age_ms"] is not None and -500 < state["age_ms"] < 1000, state
    assert state["received_fps"] >= 20, state
    assert set(state) == {"service", "relay", "protocol", "end_status", "close_code", "reason", "received_fps",
                          "drawn_fps", "age_ms", "gaps", "skipped", "performers"}
    if PICTURE:
        pathlib.Path(PICTURE).write_bytes(png)
    page.close()


def test_every_request_stays_on_the_page_origin(browser, programs):
    service = programs.service()
    relay = programs.relay("--host", "127.0.0.1", "--port", service.port)
    page = browser.open(relay.url)
    drawing(page)
    # A reload takes the same way, from cache or not.
    requests = page.collect_requests()
    origin = relay.url.rstrip("/")
    ws_origin = origin.replace("http://", "ws://", 1)
    elsewhere = [url for url in requests
                 if not (url.startswith(origin + "/") or url.startswith(ws_origin + "/") or url.startswith("data:"))]
    assert not elsewhere, elsewhere
    for needed in ("/", "/main.js", "/three/three.module.js", "/three/three.core.js", "/three/OrbitControls.js"):
        assert origin + needed in requests, (needed, requests)
    assert ws_origin + "/ws" in requests, requests
    page.close()


def test_a_take_plays_its_own_frames(browser, programs, tmp_path):
    from take_maker import make_take, write_take

    take = make_take(90, seed=3, gimbal_share=0.2, interval_s=1 / 60, jitter=0.1)
    take_path = write_take(tmp_path / "take.npy", take)
    relay = programs.relay("--take", program_path(take_path))
    page = browser.open(relay.url)
    snapshot = drawing(page)
    frame = base64.b64decode(snapshot["frame"])
    # A take's record is the frame's 408 bytes and its arrival time.
    frames = {take[k].tobytes()[:408] for k in range(len(take))}
    assert frame in frames, "the frame drawn is none of the take's"
    assert "take: playing" in page.evaluate("document.getElementById('hud').textContent")
    page.close()
