"""What the page draws is the relay's frames, right: each performer's joints are forward kinematics
of the very bytes it drew, in that performer's colour on screen where it says they are, over a
floor that is there under the walkers; it fetches nothing from anywhere but its own origin; it
plays a take with the take's own frames; and it draws nothing for a relay of another protocol."""
import base64
import os
import pathlib
import struct
import sys

import numpy as np
import pytest

from chromium import webgl_renderer
from page_checks import colour, decoded, drawing, floor_failures, frame_joints, joint_colour_failures, look

# The take maker of the receivers' tests.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "relay_receivers"))
from programs import program_path, wait_for

JOINT_COLOUR = np.array([0xff, 0x8c, 0x1a]) / 255
# Where the test leaves its picture of the page with several performers (docs/viewer.png is one).
PICTURE = os.environ.get("ZUMAVO_VIEWER_PICTURE", "")


def test_webgl_runs_on_swiftshader(browser):
    page = browser.open("about:blank")
    renderer = webgl_renderer(page)
    page.close()
    assert renderer, "WebGL does not run in headless chromium here: the page cannot draw"
    assert "SwiftShader" in renderer, f"WebGL runs, but not on SwiftShader: {renderer}"


# A uid is a signed 64-bit number, which a JavaScript number holds exactly only to 2^53.
PERFORMERS = [("0",), ("0", "3", "7"), ("-7", "9007199254740993")]


@pytest.mark.parametrize("uids", PERFORMERS, ids=["one performer", "three performers", "uids past 2^53"])
def test_each_performer_drawn_is_its_frames_forward_kinematics(browser, programs, rest, uids):
    service = programs.service()
    relay = programs.relay("--host", "127.0.0.1", "--port", service.port, "--uid", ",".join(uids))
    page = browser.open(relay.url)
    snapshot = drawing(page, len(uids))
    assert [p["uid"] for p in snapshot["performers"]] == list(uids)
    # The top-level fields are the first performer's.
    first = snapshot["performers"][0]
    assert [snapshot[k] for k in ("sequence", "timestamp_ms", "frame", "joints")] == \
        [first[k] for k in ("sequence", "timestamp_ms", "frame", "joints")]
    poses = []
    for performer in snapshot["performers"]:
        frame = decoded(performer)
        assert len(frame) == 408
        assert struct.unpack_from("<I", frame, 396)[0] == performer["sequence"]
        assert struct.unpack_from("<Q", frame, 400)[0] == performer["timestamp_ms"]
        expected = frame_joints(frame, rest)
        drawn = np.array(performer["joints"])
        assert np.abs(drawn - expected).max() <= 1e-4, (performer["uid"], np.abs(drawn - expected).max(axis=1))
        # The walk moves: a drawn pose is not the rest pose.
        assert np.abs(drawn - rest).max() > 0.01
        poses.append(drawn)
    # Each its own walk, in its own place.
    for a in range(len(poses)):
        for b in range(a):
            assert np.abs(poses[a][0] - poses[b][0]).max() > 1, (uids[a], uids[b])

    # The ages wait for the relay's estimate of the service's clock, two seconds or so after it connects.
    page.wait_for("viewer.state().performers.every((p) => p.age_ms !== null)", 20, "every performer's age")
    state = page.evaluate("viewer.state()")
    hud = page.evaluate("document.getElementById('hud').textContent")
    colours = {p["uid"]: colour(p["colour"]) for p in state["performers"]}
    assert np.abs(colours[uids[0]] - JOINT_COLOUR).max() < 1e-6, "the first performer's joints are orange"
    assert len({tuple(c) for c in colours.values()}) == len(uids), colours
    png, pixels = page.screenshot()
    if PICTURE and len(uids) == 3:
        pathlib.Path(PICTURE).write_bytes(png)
    failures = []
    if len(uids) == 1:
        missed, _ = joint_colour_failures(page, uids[0], colours[uids[0]], uids, pixels)
        failures += [f"as it opens: {m}" for m in missed]
    for uid in uids:
        # Seen from its front, or from its side where another performer stands in front of it.
        for view in ("front", "side"):
            look(page, view, uid)
            _, pixels = page.screenshot()
            missed, checked = joint_colour_failures(page, uid, colours[uid], uids, pixels)
            if checked >= 18:
                break
        assert checked >= 18, f"performer {uid}'s joints hidden by the others' from its front and side"
        failures += [f"{view} of {uid}: {m}" for m in missed]
    assert not failures, failures
    for uid in uids:
        assert f"performer {uid} · service: open" in hud, hud

    assert state["service"] == "open" and state["relay"] == "open" and state["protocol"] == 1, state
    for performer in state["performers"]:
        # A newest frame on loopback, read while the page is paused (frames still arrive).
        assert -performer["age_uncertainty_ms"] <= performer["age_ms"] < 1000, performer
        assert performer["received_fps"] >= 20 and not performer["dimmed"], performer
        assert performer["service"] == "open" and performer["source"] == "service", performer
    assert set(state) == {"service", "relay", "protocol", "end_status", "close_code", "reason", "received_fps",
                          "drawn_fps", "age_ms", "gaps", "skipped", "performers"}
    page.close()


def test_the_floor_is_under_the_walkers(browser, programs):
    # A floor drawn as whole 40 m lines loses, on SwiftShader, every line that passes behind the
    # camera: around the walkers' feet the floor is bare in the views that look along it.
    service = programs.service()
    relay = programs.relay("--host", "127.0.0.1", "--port", service.port, "--uid", "0,3")
    failures = []
    page = browser.open(relay.url)
    snapshot = drawing(page, 2)
    _, pixels = page.screenshot()
    failures += floor_failures(page, snapshot, pixels, "as it opens")
    for view in ("front", "side"):
        for uid in ("0", "3"):
            look(page, view, uid)
            _, pixels = page.screenshot()
            failures += [f for f in floor_failures(page, snapshot, pixels, f"{view} of {uid}")
                         if f"performer {uid}'s" in f]
    page.close()
    # One performer, as the page opens: the camera nearer, the floor's near lines behind it.
    relay = programs.relay("--host", "127.0.0.1", "--port", service.port)
    page = browser.open(relay.url)
    snapshot = drawing(page, 1)
    _, pixels = page.screenshot()
    failures += floor_failures(page, snapshot, pixels, "one performer, as it opens")
    page.close()
    assert not failures, failures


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


@pytest.mark.parametrize("uids", [("0",), ("0", "3")], ids=["one take", "two performers' takes"])
def test_a_take_plays_its_own_frames(browser, programs, tmp_path, uids):
    from take_maker import make_take, write_take

    options, takes = [], {}
    for k, uid in enumerate(uids):
        takes[uid] = make_take(90, seed=3 + k, gimbal_share=0.2, interval_s=1 / 60, jitter=0.1)
        path = program_path(write_take(tmp_path / f"take{uid}.npy", takes[uid]))
        options += ["--take", path if k == 0 else f"{uid}={path}"]
    relay = programs.relay(*options)
    page = browser.open(relay.url)
    snapshot = drawing(page, len(uids))
    hud = page.evaluate("document.getElementById('hud').textContent")
    page.close()
    for performer in snapshot["performers"]:
        # A take's record is the frame's 408 bytes and its arrival time.
        frames = {record.tobytes()[:408] for record in takes[performer["uid"]]}
        assert decoded(performer) in frames, f"performer {performer['uid']}'s frame drawn is none of its take's"
        assert f"performer {performer['uid']} · take: playing" in hud, hud


@pytest.mark.parametrize("protocol", [1, 2])
def test_a_relay_of_another_protocol_is_said_and_not_drawn(browser, rest, protocol):
    from fake_relay import FakeRelay
    from programs import RELAY
    folder = pathlib.Path(RELAY).resolve().parent.parent / "share" / "zumavo_ws_sdk" / "viewer"
    relay = FakeRelay(folder, protocol, rest)
    try:
        page = browser.open(relay.url)
        page.wait_for("window.viewer && viewer.state().protocol !== null", 15, "the hello handled")
        # A refresh or two to draw what came with it.
        page.evaluate("new Promise((r) => setTimeout(r, 300))")
        hud = page.evaluate("document.getElementById('hud').textContent")
        snapshot = page.evaluate("viewer.snapshot()")
        state = page.evaluate("viewer.state()")
        page.close()
    finally:
        relay.close()
    assert state["protocol"] == protocol
    if protocol == 1:
        # The same stand-in at this page's protocol is drawn: the other number is what stops it.
        assert snapshot is not None and snapshot["performers"][0]["uid"] == "0", snapshot
        assert "this page speaks" not in hud, hud
    else:
        assert "the relay speaks protocol 2; this page speaks 1: reload" in hud, hud
        assert snapshot is None and state["performers"] == [], (snapshot, state)
