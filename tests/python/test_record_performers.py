"""python -m zumavo record with several user ids: one take per performer, all on one clock."""
import os
import re
import socket
import threading
import time

import numpy as np
import pytest

import zumavo
from conftest import run_zumavo

REPORT = re.compile(r"^recorded (\d+) frames over \d+\.\d\d s \((\d+) skipped\) to (.+)$")


class UidRouter:
    """A TCP relay on a free loopback port in front of real pose_services: each
    connection goes to the service its request's uid is routed to, after that
    route's delay (a performer whose connection opens late). `routes` maps a uid
    to (port, delay in seconds); other uids go to `port` at once. Its threads
    end when close() shuts the sockets."""

    def __init__(self, port, routes=None):
        self.port_for = lambda uid: (routes or {}).get(uid, (port, 0.0))
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.sockets = [self.listener]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            self.sockets.append(client)
            threading.Thread(target=self._route, args=(client,), daemon=True).start()

    def _route(self, client):
        try:
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = client.recv(4096)
                if not chunk:
                    raise OSError("no request")
                head += chunk
            port, delay = self.port_for(int(re.search(rb"[?&]uid=(-?\d+)", head).group(1)))
            time.sleep(delay)
            upstream = socket.create_connection(("127.0.0.1", port), timeout=10)
            upstream.settimeout(None)
            self.sockets.append(upstream)
            upstream.sendall(head)
        except OSError:
            client.close()
            return
        ends = (client, upstream)
        threading.Thread(target=self._pump, args=(upstream, client, ends), daemon=True).start()
        self._pump(client, upstream, ends)

    @staticmethod
    def _pump(source, destination, ends):
        try:
            while data := source.recv(65536):
                destination.sendall(data)
        except OSError:
            pass
        for end in ends:  # the service's drop reaches the client as a drop
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        for sock in self.sockets:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()


@pytest.fixture
def router():
    made = []

    def make(port, routes=None):
        made.append(UidRouter(port, routes))
        return made[-1]

    yield make
    for each in made:
        each.close()


def record(folder, port, *arguments, seconds=1.0, name="take_{uid}.npy"):
    return run_zumavo("record", folder / name, "--host", "127.0.0.1", "--port", port,
                      "--seconds", seconds, *arguments)


def reports(stdout):
    """{path: (frames, skipped)} from record's lines, one per take written."""
    lines = stdout.splitlines()
    found = [REPORT.match(line) for line in lines]
    assert all(found), stdout
    return {m.group(3): (int(m.group(1)), int(m.group(2))) for m in found}


def test_performers_recorded_together_share_one_clock(tmp_path, service, router):
    # uid 3's connection opens half a second after the others': its take starts
    # later on the run's clock, which its first arrival and the service's own
    # time stamps both show.
    late = 0.5
    relay = router(service.port, {3: (service.port, late)})
    result = record(tmp_path, relay.port, "--uid", "0,3", "--uid=-7")
    assert result.returncode == 0, result.stderr
    paths = {uid: tmp_path / f"take_{uid}.npy" for uid in (0, 3, -7)}
    said = reports(result.stdout)
    assert sorted(said) == sorted(map(str, paths.values()))
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(p.name for p in paths.values())
    takes = {uid: zumavo.load_take(path) for uid, path in paths.items()}
    for uid, take in takes.items():
        assert said[str(paths[uid])][0] == len(take)
        assert list(take["sequence"][:5]) == [1, 2, 3, 4, 5], "one connection's frames from its start"
    first = {uid: take["arrival_s"][0] for uid, take in takes.items()}
    assert min(first.values()) == 0.0 and sorted(first.values())[1] > 0.0, first
    assert first[0] < 0.2 and first[-7] < 0.2 and late - 0.1 < first[3] < late + 1.0, first
    # The service stamps each frame with its clock: on one clock a frame's
    # arrival less its stamp is the same in every take, to the loopback's jitter.
    offsets = {uid: np.median(take["arrival_s"] - take["timestamp_ms"] / 1000.0)
               for uid, take in takes.items()}
    assert max(offsets.values()) - min(offsets.values()) < 0.05, offsets
    # Each recorded until the run's end: the last frames arrived together.
    last = [take["arrival_s"][-1] for take in takes.values()]
    assert max(last) - min(last) < 0.1, last


def test_the_most_performers_at_once_start_together(tmp_path, service):
    uids = [-(2**63), 2**63 - 1, *range(62)]
    # A list that starts with a negative id takes an equals sign (else it reads as an option).
    result = record(tmp_path, service.port, "--uid=" + ",".join(map(str, uids[:40])),
                    "--uid", ",".join(map(str, uids[40:])), seconds=0.5)
    assert result.returncode == 0, result.stderr
    assert len(reports(result.stdout)) == 64
    takes = [zumavo.load_take(tmp_path / f"take_{uid}.npy") for uid in uids]
    firsts = [take["arrival_s"][0] for take in takes]
    counts = [len(take) for take in takes]
    assert min(firsts) == 0.0 and sorted(firsts)[1] > 0.0 and max(firsts) < 0.3, firsts
    assert max(counts) - min(counts) <= 5 and min(counts) >= 20, counts
    assert len(os.listdir(tmp_path)) == 64, "a temporary file was left"


def test_one_performer_lost_or_silent_leaves_the_others_recording(tmp_path, service_factory, router):
    steady = service_factory()
    dropping = service_factory("--frames", 15, "--end", "drop")
    silent = service_factory("--silent-after", 0)
    relay = router(steady.port, {4: (dropping.port, 0.0), 2: (silent.port, 0.0)})
    result = record(tmp_path, relay.port, "--uid", "1,2,4")
    # As with one performer: a performer without a frame makes the exit status 1.
    assert result.returncode == 1, result.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["take_1.npy", "take_4.npy"]
    assert re.search(r"^record: uid 2: no frame arrived; \S*take_2\.npy not written$", result.stderr, re.M)
    assert re.search(r"^record: uid 4: .*ended.*; keeping what came$", result.stderr, re.M), result.stderr
    assert sorted(reports(result.stdout)) == [str(tmp_path / "take_1.npy"), str(tmp_path / "take_4.npy")]
    lost = zumavo.load_take(tmp_path / "take_4.npy")
    kept = zumavo.load_take(tmp_path / "take_1.npy")
    assert len(lost) == 15
    assert kept["arrival_s"][-1] > 0.8 and len(kept) > 40, "the loss stopped another performer"


def test_one_performer_records_as_before(tmp_path, service_factory):
    service = service_factory()
    # {uid} stands for the one user id too; the take starts at 0; one line, as always.
    result = record(tmp_path, service.port, "--uid", "5", name="solo_{uid}.npy", seconds=0.5)
    assert result.returncode == 0, result.stderr
    assert list(reports(result.stdout)) == [str(tmp_path / "solo_5.npy")]
    assert zumavo.load_take(tmp_path / "solo_5.npy")["arrival_s"][0] == 0.0
    silent = service_factory("--silent-after", 0)
    result = record(tmp_path, silent.port, name="none.npy", seconds=0.3)
    assert result.returncode == 1 and result.stdout == ""
    assert result.stderr == "record: no frame arrived; nothing written\n"
    assert not (tmp_path / "none.npy").exists()


def test_bad_lists_of_performers_are_refused_before_connecting(tmp_path, service):
    many = ",".join(map(str, range(65)))
    cases = [
        # (arguments after the take's name, what the one line must name)
        (["--uid", "0,0"], "user id 0 is listed twice"),
        (["--uid", "3", "--uid", "1,3"], "user id 3 is listed twice"),
        (["--uid", ""], "an empty list of user ids"),
        (["--uid", "1,,2"], "'1,,2' has an empty user id"),
        (["--uid", "1,"], "'1,' has an empty user id"),
        (["--uid", "1,x"], "'x' is not a whole number"),
        (["--uid", "2.5"], "'2.5' is not a whole number"),
        (["--uid", f"1,{2**63}"], "is not a signed 64-bit user id"),
        (["--uid", many], "65 user ids: at most 64"),
        (["--uid", many[:many.index(",40,")], "--uid", many[many.index(",40,") + 1:]], "65 user ids"),
    ]
    for arguments, named in cases:
        result = record(tmp_path, service.port, *arguments)
        assert result.returncode == 2, (arguments, result.stderr)
        assert result.stderr.count("\n") == 1 and named in result.stderr, (arguments, result.stderr)
    # Several performers need a name per take.
    result = record(tmp_path, service.port, "--uid", "1,2", name="take.npy")
    assert result.returncode == 2 and result.stderr.count("\n") == 1
    assert "must hold {uid}" in result.stderr
    assert not list(tmp_path.iterdir())
    assert "connection 1 " not in service.stop(), "a refused list connected"


def test_watch_keeps_one_user_id(service):
    result = run_zumavo("watch", "--host", "127.0.0.1", "--port", service.port, "--uid", "1,2",
                        "--seconds", 1)
    assert result.returncode == 2 and "'1,2' is not a whole number" in result.stderr


@pytest.mark.skipif(os.name == "nt", reason="POSIX signals")
def test_ctrl_c_keeps_every_performers_take(tmp_path, service):
    from test_take_and_pictures import _start_then_interrupt

    status, took = _start_then_interrupt(
        ["record", tmp_path / "take_{uid}.npy", "--host", "127.0.0.1", "--port", service.port,
         "--uid", "1,2,3", "--seconds", 30], 0.5, service)
    assert status == 0 and took < 5
    takes = [zumavo.load_take(tmp_path / f"take_{uid}.npy") for uid in (1, 2, 3)]
    assert min(take["arrival_s"][0] for take in takes) == 0.0
    assert all(len(take) > 10 for take in takes)
