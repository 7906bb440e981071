"""pose_relay --web as a server, without a browser: the page's files from its table and nothing
else, the WebSocket's skeleton, state and frames, every bad request refused with the relay still
serving after, and bad --web values refused at start. Runs on the Windows build too, under Wine."""
import socket
import subprocess
import threading
import time

import numpy as np
import pytest

from programs import RELAY, START_TIMEOUT, command, wait_for
from web_clients import (CLIENT_TEXT, RawSocketReader, frame_sequence, frame_uid, http_exchange, read_socket,
                         upgrade_request)

KIB = 1024


@pytest.fixture(scope="module")
def live(request):
    from programs import finish, start_relay, start_service
    service = start_service()
    relay = start_relay("--host", "127.0.0.1", "--port", service.port)
    request.addfinalizer(lambda: finish(service))
    request.addfinalizer(lambda: finish(relay))
    wait_for(lambda: any(line.startswith("Connected to") for line in relay.lines), START_TIMEOUT, "connected")
    time.sleep(0.5)  # the server tells browsers of a new state within a quarter of a second
    return relay


def get(port, target, headers=b""):
    return http_exchange(port, b"GET " + target + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + headers + b"\r\n")


def test_the_page_files_and_nothing_else(live):
    status, _, answer = get(live.web_port, b"/")
    assert status == 200 and b"text/html" in answer and b'type="importmap"' in answer
    for target in (b"/main.js", b"/three/three.module.js", b"/three/three.core.js", b"/three/OrbitControls.js"):
        status, _, answer = get(live.web_port, target)
        assert status == 200 and b"text/javascript" in answer, target
    status, _, answer = get(live.web_port, b"/three/LICENSE")
    assert status == 200 and b"MIT" in answer


def test_the_socket_gives_hello_skeleton_state_and_frames(live, rest):
    texts, frames = read_socket(live.url, 5, max_frames=30)
    assert texts[0] == {"type": "hello", "protocol": 1, "performers": ["0"]}
    assert texts[1]["type"] == "skeleton" and texts[1]["performer"] == "0"
    assert np.abs(np.array(texts[1]["rest"]) - rest).max() < 1e-6
    assert texts[1]["parents"][:4] == [-1, 0, 0, 0] and texts[1]["names"][0] == "pelvis"
    state = next(t for t in texts if t["type"] == "state")
    assert state["service"] == "open" and state["source"] == "service" and state["performer"] == "0"
    assert abs(state["relay_time_ms"] - time.time() * 1000) < 5000
    assert len(frames) == 30 and {len(f) for f in frames} == {416}
    assert {frame_uid(f) for f in frames} == {0}
    sequences = [frame_sequence(f) for f in frames]
    assert sequences == sorted(sequences) and len(set(sequences)) == 30


def exchange(url, sends, seconds):
    """Sends each message of sends on /ws, then reads for `seconds`: the texts as dicts."""
    texts, _ = read_socket(url, seconds, sends=sends)
    return texts


# What a page may send: only a time request is answered, with its page_ms as sent; anything else,
# a request of another shape included, is dropped and the socket serves on.
NOT_TIME_REQUESTS = [
    "not json", "[1,2]", '{"type":"time"}', '{"type":"time","page_ms":"12"}', '{"type":"time","page_ms":null}',
    '{"type":"hello","page_ms":5}', '{"page_ms":5}', '{"type":"time","page_ms":1e999}', b'{"type":"time","page_ms":7}',
]


def test_time_requests_are_answered_with_the_relays_clock_and_nothing_else_is(live):
    page_ms = [1767500000123.4567, -3, 0.5]
    sends = NOT_TIME_REQUESTS + ['{"type":"time","page_ms":%r}' % t for t in page_ms]
    before_ms = time.time() * 1000
    texts = exchange(live.url, sends, 3)
    after_ms = time.time() * 1000
    answers = [t for t in texts if t["type"] == "time"]
    assert texts[0]["type"] == "hello", texts[0]
    # The answers come as the page's requests do, each once; a newer one may replace one not yet answered.
    assert answers and {a["page_ms"] for a in answers} <= set(page_ms), answers
    assert answers[-1]["page_ms"] == page_ms[-1], answers
    for answer in answers:
        assert set(answer) == {"type", "page_ms", "relay_ms"}
        assert before_ms - 50 <= answer["relay_ms"] <= after_ms + 50, (answer, before_ms, after_ms)
    assert any(t["type"] == "state" for t in texts), "the socket serves on"


def test_state_messages_carry_the_estimate_of_the_services_clock(live):
    wait_for(lambda: any(t["type"] == "state" and t["clock_ready"] for t in read_socket(live.url, 1.5)[0]),
             15, "a state with the estimate ready")
    state = next(t for t in read_socket(live.url, 1.5)[0] if t["type"] == "state")
    assert state["clock_ready"] is True, state
    # The service runs on this machine's clock, on loopback.
    assert 0 < state["round_trip_ms"] < 50, state
    assert state["clock_uncertainty_ms"] == pytest.approx(state["round_trip_ms"] / 2 + 1, abs=1e-3), state
    assert abs(state["service_clock_offset_ms"]) <= state["clock_uncertainty_ms"], state


@pytest.fixture(scope="module")
def several(request):
    """A relay of performers 0 and 3 of one service."""
    from programs import finish, start_relay, start_service
    service = start_service()
    relay = start_relay("--host", "127.0.0.1", "--port", service.port, "--uid", "0,3")
    request.addfinalizer(lambda: finish(service))
    request.addfinalizer(lambda: finish(relay))
    wait_for(lambda: sum(line.startswith("Connected to") for line in relay.lines) == 2, START_TIMEOUT,
             "both performers connected")
    time.sleep(0.5)
    return relay


def test_several_performers_hello_skeletons_states_and_frames(several, rest):
    texts, frames = read_socket(several.url, 5, max_frames=60)
    assert texts[0] == {"type": "hello", "protocol": 1, "performers": ["0", "3"]}
    # A skeleton per performer, in the hello's order, before anything else of theirs.
    assert [(t["type"], t["performer"]) for t in texts[1:3]] == [("skeleton", "0"), ("skeleton", "3")]
    for skeleton in texts[1:3]:
        assert np.abs(np.array(skeleton["rest"]) - rest).max() < 1e-6
    states = {t["performer"]: t for t in texts if t["type"] == "state"}
    assert set(states) == {"0", "3"} and all(s["service"] == "open" for s in states.values()), states
    assert {len(f) for f in frames} == {416}
    by_uid = {uid: [frame_sequence(f) for f in frames if frame_uid(f) == uid] for uid in (0, 3)}
    assert set(frame_uid(f) for f in frames) == {0, 3}
    for uid, sequences in by_uid.items():
        # Each performer's frames in its own order, whatever the other's.
        assert len(sequences) >= 10 and sequences == sorted(set(sequences)), (uid, sequences)
    # Each performer walks its own walk: the same moment, another pose.
    first_of = {uid: next(f for f in frames if frame_uid(f) == uid)[8:8 + 12] for uid in (0, 3)}
    assert first_of[0] != first_of[3]


def test_uids_travel_exactly_negative_and_past_doubles():
    # In JSON a uid is a decimal string (a JavaScript number holds 2^53 + 1 as 2^53); in a frame
    # message a little-endian int64.
    from programs import finish, start_relay, start_service
    uids = (-7, 2**53 + 1)
    service = start_service()
    relay = start_relay("--host", "127.0.0.1", "--port", service.port, "--uid", ",".join(map(str, uids)))
    try:
        texts, frames = read_socket(relay.url, 5, max_frames=40)
    finally:
        finish(relay)
        finish(service)
    assert texts[0]["performers"] == ["-7", "9007199254740993"]
    assert {t["performer"] for t in texts if t["type"] in ("skeleton", "state")} == {"-7", "9007199254740993"}
    assert {frame_uid(f) for f in frames} == set(uids)


def test_a_slow_reader_skips_per_performer_and_both_keep_coming(several):
    # A reader slower than the walk's 60 frames/s, behind a small buffer: each write waits for it.
    # Once the frames queued while it began are read, the performers take turns: neither's newer
    # frames keep the other's from it, and each performer's frames it missed are counted as its own.
    reader = RawSocketReader(several.web_port)
    texts = []
    try:
        reader.frames(60, pause_s=0.02, texts=texts)
        frames = reader.frames(40, pause_s=0.02, texts=texts)
        # The states sent after it fell behind carry the counts: read on at full speed past the
        # next second's states.
        reader.frames(200, texts=texts)
    finally:
        reader.close()
    uids = [frame_uid(f) for f in frames]
    assert min(uids.count(0), uids.count(3)) >= 15, uids
    skipped = {}
    for text in texts:
        if text["type"] == "state":
            skipped[text["performer"]] = text["skipped"]
    assert skipped.get("0", 0) > 0 and skipped.get("3", 0) > 0, skipped
    for uid in (0, 3):
        sequences = [frame_sequence(f) for f in frames if frame_uid(f) == uid]
        steps = [b - a for a, b in zip(sequences, sequences[1:])]
        assert min(steps) > 0 and max(steps) > 1, (uid, sequences)


def test_a_socket_that_falls_behind_gets_new_frames(live):
    # Nothing queues frames for it, not even the kernel: after a pause of 3 s (180 frames of the
    # walk) its next frames skip ahead, rather than replay the pause.
    reader = RawSocketReader(live.web_port)
    try:
        reader.sequences(5)
        time.sleep(3)
        after = reader.sequences(150)
    finally:
        reader.close()
    steps = [b - a for a, b in zip(after, after[1:])]
    assert min(steps) > 0 and max(steps) > 1, f"150 frames in a row after a 3 s pause: {after[0]}..{after[-1]}"


BAD_REQUESTS = [
    # (case, request bytes, status)
    ("traversal", b"GET /../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", 404),
    ("encoded traversal", b"GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", 404),
    ("a file beside the page's", b"GET /three/package.json HTTP/1.1\r\nHost: x\r\n\r\n", 404),
    ("POST", b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", 405),
    ("DELETE", b"DELETE /main.js HTTP/1.1\r\nHost: x\r\n\r\n", 405),
    ("target over 8 KiB", b"GET /" + b"a" * (8 * KIB) + b" HTTP/1.1\r\nHost: x\r\n\r\n", 414),
    ("target far over", b"GET /" + b"a" * (40 * KIB) + b" HTTP/1.1\r\nHost: x\r\n\r\n", 414),
    ("headers over 16 KiB", b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"b" * (17 * KIB) + b"\r\n\r\n", 431),
    ("many headers", b"GET / HTTP/1.1\r\nHost: x\r\n" + b"X-A: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n" * 400 + b"\r\n", 431),
    ("garbage", b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 not http\r\n\r\n", 400),
    ("no version", b"GET /\r\n\r\n", 400),
    ("a GET with a body", b"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 400),
    ("an upgrade elsewhere", b"GET /socket HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n", 404),
    ("a socket from another site's page", b"GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://example.com\r\n"
                                          b"Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                          b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n", 403),
    # A site whose name was made to resolve to 127.0.0.1 (DNS rebinding) is its page's own origin.
    ("a socket from a rebound name", b"GET /ws HTTP/1.1\r\nHost: rebound.example:80\r\n"
                                     b"Origin: http://rebound.example:80\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                     b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n", 403),
]


def test_bad_requests_are_refused_and_the_relay_serves_on(live):
    # The slow ones first, side by side with the rest: an idle connection and a half-sent
    # request are closed after 10 s without an answer.
    slow = {}

    def slow_case(name, request):
        slow[name] = http_exchange(live.web_port, request, timeout=30)

    def sends_and_never_reads():
        # Its messages keep the pings' idle timer from firing; once the relay's buffer is full, the
        # write under way is what times out.
        with socket.socket() as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
            s.connect(("127.0.0.1", live.web_port))
            s.sendall(upgrade_request(live.web_port))
            started = time.monotonic()
            try:
                while time.monotonic() - started < 30:
                    s.sendall(CLIENT_TEXT)
                    time.sleep(0.5)
            except OSError:
                pass
            slow["a socket that sends and never reads"] = (None, time.monotonic() - started, b"")

    threads = [threading.Thread(target=slow_case, args=(name, request)) for name, request in
               (("idle", b""), ("half-sent", b"GET / HTTP/1.1\r\nHost: x\r\nX-Slow: "))]
    threads.append(threading.Thread(target=sends_and_never_reads))
    for thread in threads:
        thread.start()
    failures = []
    for name, request, expected in BAD_REQUESTS:
        status, _, _ = http_exchange(live.web_port, request)
        if status != expected:
            failures.append(f"{name}: {status}, not {expected}")
    for thread in threads:
        thread.join()
    for name, (status, seconds, _) in slow.items():
        # The writes' timeout counts from a full buffer, a second or so after the socket opened.
        latest = 20 if name.startswith("a socket") else 13
        if status is not None or not 9 <= seconds <= latest:
            failures.append(f"{name}: {status} after {seconds:.1f} s, not closed unanswered after 10 s")
    assert not failures, failures
    assert live.process.poll() is None, "the relay ended"
    assert get(live.web_port, b"/")[0] == 200
    _, frames = read_socket(live.url, 5, max_frames=5)
    assert len(frames) == 5


def refusal(*args):
    result = subprocess.run(command(RELAY, *args), capture_output=True, text=True, timeout=START_TIMEOUT)
    return result.returncode, result.stderr.replace("\r\n", "\n")


@pytest.mark.parametrize("web, why", [
    ("", "--web"), ("http", "port"), ("70000", "port"), ("127.0.0.1:", "port"), (":80", "no host"),
    ("::1:8080", "brackets"), ("127.0.0.1:8080x", "port"), ("no.such.host.invalid:0", "cannot listen"),
])
def test_bad_web_values_are_refused_at_start(web, why):
    status, err = refusal("--web", web, "--seconds", "1")
    assert status == 2 and why in err and err.count("\n") == 1, err


def test_a_port_in_use_is_refused_at_start():
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        status, err = refusal("--web", f"127.0.0.1:{taken.getsockname()[1]}", "--seconds", "1")
    assert status == 2 and "cannot listen" in err and err.count("\n") == 1, err


@pytest.mark.parametrize("args, why", [
    (["--web-max", "4", "--bvh", "out.bvh"], "--web-max needs --web"),
    (["--web", "0", "--web-max", "0"], "--web-max"),
])
def test_web_options_out_of_place_are_refused(args, why):
    status, err = refusal(*args)
    assert status == 2 and why in err, err
