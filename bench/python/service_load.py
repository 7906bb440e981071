#!/usr/bin/env python3
"""pose_service as a load generator: N streams at 240 Hz to the library's
receiver (build/bin/zumavo_bench_streams), the service's own CPU over the
receiver's window, and how long a new connection waits for its answer to the
upgrade request meanwhile. The receiver opens stream i with uid i, so the
service makes N distinct performers' poses at every tick, none shared.

    bench/python/service_load.py --bin-dir build/bin [--streams 1000] [--seconds 5] [--probes 20]

The service's CPU is its user + system time from /proc over the window
(Linux), as a share of one core and per frame it sent. A probe is a fresh TCP
connection that sends the upgrade request and reads the 101 answer; it is
timed from connect to the answer's last header byte, and then closed. Frames
sent and skipped come from the service's end lines, one per connection.
"""
import argparse
import base64
import json
import os
import pathlib
import re
import socket
import statistics
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "support"))
from pose_service_process import PoseService  # noqa: E402

RATE = 240


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def probe(port):
    key = base64.b64encode(os.urandom(16)).decode()
    request = (f"GET /pose?app=probe&uid=0 HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
               f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
    start = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        connected = time.perf_counter() - start
        s.sendall(request.encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
        elapsed = time.perf_counter() - start
    if not answer.startswith(b"HTTP/1.1 101"):
        sys.exit(f"probe not answered with 101: {answer[:40]!r}")
    return connected, elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin-dir", default="build/bin")
    parser.add_argument("--streams", type=int, default=1000)
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--warmup", type=float, default=2.0)
    parser.add_argument("--probes", type=int, default=20)
    args = parser.parse_args()
    bin_dir = pathlib.Path(args.bin_dir)

    service = PoseService(bin_dir / "pose_service", "--rate", RATE, max_seconds=3600)
    port, pid = service.port, service.process.pid
    receiver = subprocess.Popen([str(bin_dir / "zumavo_bench_streams"), "--port", str(port), "--streams",
                                 str(args.streams), "--seconds", str(args.seconds), "--warmup",
                                 str(args.warmup)], stdout=subprocess.PIPE, text=True)
    # The receiver opens its streams, warms up, then counts for its window: measure inside it.
    time.sleep(args.warmup + 0.5)
    window = max(args.seconds - 1.0, 0.5)
    cpu_before, wall_before = cpu_seconds(pid), time.perf_counter()
    waits = []
    for _ in range(args.probes):
        waits.append(probe(port))
        time.sleep(window / max(args.probes, 1))
    cpu = cpu_seconds(pid) - cpu_before
    wall = time.perf_counter() - wall_before
    out, _ = receiver.communicate(timeout=600)
    result = json.loads(out.strip().splitlines()[-1])
    text = service.stop()

    ends = re.findall(r"ended: (\d+) frames sent(?:, (\d+) skipped)?", text)
    sent = sum(int(s) for s, _ in ends)
    skipped = sum(int(k or 0) for _, k in ends)
    delivered = result["frames"] / args.seconds
    print(f"streams {args.streams} at {RATE} Hz, uids 0 to {args.streams - 1}, one run")
    print(f"receiver: {delivered:,.0f} frames/s delivered of {result['sent'] / args.seconds:,.0f} sent "
          f"(nominal {args.streams * RATE:,})")
    print(f"service CPU: {cpu / wall:.2f} of a core over {wall:.1f} s, "
          f"{cpu / wall / (args.streams * RATE) * 1e6:.2f} µs per nominal frame")
    print(f"service end lines: {sent:,} frames sent, {skipped:,} skipped ({skipped / max(sent + skipped, 1):.2%})")
    for name, index in (("TCP connected", 0), ("answered (101)", 1)):
        ms = sorted(w[index] * 1e3 for w in waits)
        print(f"new connection {name} in ms over {len(ms)} probes: median {statistics.median(ms):.2f}, "
              f"max {ms[-1]:.2f}")


if __name__ == "__main__":
    main()
