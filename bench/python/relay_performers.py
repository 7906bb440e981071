#!/usr/bin/env python3
"""pose_relay with 1, 4 and 16 performers at 240 Hz, each to a VMC receiver of its own, all
recorded to one .glb and served to one browser's WebSocket: its CPU per frame, the heap
allocations per frame on the library's I/O threads, and the delay from the library's read of a
frame to the frame's last VMC datagram. Reported, never asserted.

    bench/python/relay_performers.py --bin-dir build/bin [--performers 1,4,16] [--seconds 5]

The allocations and delays come from the probe zumavo_bench_io_probe (bench/probe/, loaded with
LD_PRELOAD; Linux only): it counts each thread's allocations and times, on each I/O thread, each
recv that brought bytes to the last datagram sent after it. The CPU is the whole process's (the
library's threads, the web server's, the recording's writes) over the window, per frame relayed
(datagrams received / 2). The browser is a plain WebSocket client of the page's /ws.
"""
import argparse
import os
import pathlib
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tests" / "support"))
sys.path.insert(0, str(HERE.parents[1] / "tests" / "viewer"))

from pose_service_process import PoseService  # noqa: E402

RATE_HZ = 240
DATAGRAMS_PER_FRAME = 2  # the two bundles of docs/relay.md


class Receiver:
    """A VMC receiver on 127.0.0.1 that counts the datagrams it gets."""

    def __init__(self):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self.socket.bind(("127.0.0.1", 0))
        self.socket.settimeout(0.1)
        self.address = f"127.0.0.1:{self.socket.getsockname()[1]}"
        self.datagrams = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._receive, daemon=True)
        self._thread.start()

    def _receive(self):
        while not self._stop.is_set():
            try:
                self.socket.recv(2048)
                self.datagrams += 1
            except socket.timeout:
                continue

    def stop(self):
        self._stop.set()
        self._thread.join(2)
        self.socket.close()


def process_cpu_s(pid):
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def thread_names(pid):
    names = {}
    for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
        try:
            names[int(task.name)] = (task / "comm").read_text().strip()
        except OSError:
            pass
    return names


def probe_snapshot(pid, path):
    """(allocations by thread id, delays in ns so far) from the probe."""
    path.unlink(missing_ok=True)
    os.kill(pid, signal.SIGUSR1)
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        time.sleep(0.1)
        if not path.exists():
            continue
        lines = path.read_text().splitlines()
        if not lines or not lines[0].startswith("threads "):
            continue
        threads = int(lines[0].split()[1])
        at = 1 + threads
        if len(lines) <= at or not lines[at].startswith("samples "):
            continue
        count = int(lines[at].split()[1])
        if len(lines) < at + 1 + count:
            continue
        allocations = {int(t): int(a) for t, a in (line.split() for line in lines[1:at])}
        return allocations, [int(v) for v in lines[at + 1:at + 1 + count]]
    raise RuntimeError("the probe wrote nothing: is it loaded?")


def browser(url, seconds, counts):
    """One WebSocket client of the page, reading every message it is sent."""
    import asyncio
    import websockets

    async def read():
        async with websockets.connect(url.replace("http://", "ws://", 1) + "ws", open_timeout=10,
                                      max_size=None) as ws:
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                try:
                    message = await asyncio.wait_for(ws.recv(), max(0.01, deadline - time.monotonic()))
                except asyncio.TimeoutError:
                    break
                if isinstance(message, bytes):
                    counts[0] += 1

    asyncio.run(read())


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def run(bin_dir, probe, performers, warm_s, window_s):
    service = PoseService(bin_dir / "pose_service", "--rate", RATE_HZ)
    receivers = [Receiver() for _ in range(performers)]
    lines, connected = [], threading.Event()
    try:
        with tempfile.TemporaryDirectory() as folder:
            folder = pathlib.Path(folder)
            probe_out = folder / "probe.txt"
            args = [str(bin_dir / "pose_relay"), "--host", "127.0.0.1", "--port", str(service.port),
                    "--uid", ",".join(str(uid) for uid in range(performers)),
                    *[arg for uid, r in enumerate(receivers) for arg in ("--vmc", f"{uid}={r.address}")],
                    "--gltf", str(folder / "take.glb"), "--web", "127.0.0.1:0",
                    "--seconds", str(int(warm_s + window_s + 4))]
            env = dict(os.environ, LD_PRELOAD=str(probe), ZUMAVO_PROBE_OUT=str(probe_out))
            with open(folder / "err.txt", "w") as err:
                relay = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=err, text=True, env=env)

                def read_lines():
                    for line in relay.stdout:
                        lines.append(line.rstrip("\n"))
                        if sum(line.startswith("Connected to ") for line in lines) == performers:
                            connected.set()

                reader = threading.Thread(target=read_lines, daemon=True)
                reader.start()
                if not connected.wait(20):
                    relay.kill()
                    raise RuntimeError(f"not every performer connected: {lines}")
                url = next(line.split()[-1] for line in lines if line.startswith("Viewer at "))
                browser_frames = [0]
                page = threading.Thread(target=browser, args=(url, warm_s + window_s + 1, browser_frames),
                                        daemon=True)
                page.start()
                time.sleep(warm_s)
                cpu_0, datagrams_0 = process_cpu_s(relay.pid), sum(r.datagrams for r in receivers)
                allocations_0, delays_0 = probe_snapshot(relay.pid, probe_out)
                page_0 = browser_frames[0]
                time.sleep(window_s)
                cpu_1, datagrams_1 = process_cpu_s(relay.pid), sum(r.datagrams for r in receivers)
                allocations_1, delays_1 = probe_snapshot(relay.pid, probe_out)
                page_1 = browser_frames[0]
                names = thread_names(relay.pid)
                relay.wait(30)
                reader.join(5)
                page.join(5)
    finally:
        for receiver in receivers:
            receiver.stop()
        service.stop()
    frames = (datagrams_1 - datagrams_0) / DATAGRAMS_PER_FRAME
    io_allocations = sum(allocations_1.get(tid, 0) - allocations_0.get(tid, 0)
                         for tid, name in names.items() if name == "zumavo_ws_io")
    delays_us = [ns / 1000 for ns in delays_1[len(delays_0):]]
    return {
        "performers": performers, "frames": frames, "expected": performers * RATE_HZ * window_s,
        "cpu_us_per_frame": (cpu_1 - cpu_0) * 1e6 / frames if frames else float("nan"),
        "io_allocations_per_frame": io_allocations / frames if frames else float("nan"),
        "io_allocations": io_allocations, "page_frames": page_1 - page_0,
        "delay_p50_us": statistics.median(delays_us) if delays_us else float("nan"),
        "delay_p99_us": percentile(delays_us, 0.99) if delays_us else float("nan"),
        "delays": len(delays_us), "exit": relay.returncode,
        "relayed": [line for line in lines if line.startswith("Relayed")],
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin-dir", required=True, type=pathlib.Path,
                        help="the build's bin folder (pose_service, pose_relay)")
    parser.add_argument("--probe", type=pathlib.Path,
                        help="the probe library (default: libzumavo_bench_io_probe.so in the build's lib folder)")
    parser.add_argument("--performers", default="1,4,16")
    parser.add_argument("--warm", type=float, default=2)
    parser.add_argument("--seconds", type=float, default=5, help="the measured window")
    args = parser.parse_args()
    probe = args.probe or args.bin_dir.parent / "lib" / "libzumavo_bench_io_probe.so"
    if not probe.exists():
        sys.exit(f"no probe at {probe}: build the target zumavo_bench_io_probe, or give --probe")
    print(f"pose_relay at {RATE_HZ} Hz per performer, VMC + .glb + one browser; window {args.seconds} s "
          f"after {args.warm} s; load average {os.getloadavg()}")
    print("performers  frames (of expected)  CPU/frame  I/O-thread allocations/frame  "
          "read->last datagram p50 / p99  page frames")
    for count in (int(n) for n in args.performers.split(",")):
        r = run(args.bin_dir, probe.resolve(), count, args.warm, args.seconds)
        print(f"{r['performers']:>10}  {r['frames']:>7.0f} ({r['expected']:>6.0f})  "
              f"{r['cpu_us_per_frame']:>7.1f} us  {r['io_allocations_per_frame']:>10.4f} ({r['io_allocations']})"
              f"  {r['delay_p50_us']:>8.1f} / {r['delay_p99_us']:>7.1f} us ({r['delays']})  {r['page_frames']:>6}"
              f"  exit {r['exit']}")
    print(f"load average at the end {os.getloadavg()}")


if __name__ == "__main__":
    main()
