#!/usr/bin/env python3
"""The C example's game loop (examples/poll_loop.c) through the faults a game
meets: how long its longest 16 ms tick took, where a tick calls only
zumavo_ws_sdk_get_state and zumavo_ws_sdk_get_last_msg, after
zumavo_ws_sdk_open_async.

    bench/python/poll_loop_ticks.py --bin-dir build/bin [--rounds 3]

Cases, each run --rounds times (the worst tick of each run is printed):
  stalled    pose_service --stall-handshake: the attempt times out after 3 s, and again
  refused    a port nothing listens on: refused attempts with backoff
  restart    a service killed (SIGKILL) after 2 s and started again on its port 2 s later
Every run also shows each attempt's status in the example's output; the
lines are kept in --log-dir when given.
"""
import argparse
import pathlib
import re
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "support"))
from pose_service_process import PoseService, free_port  # noqa: E402

LONGEST = re.compile(r"(\d+) ticks, longest ([0-9.]+) ms")


def run_loop(bin_dir, port, seconds, during=None):
    loop = subprocess.Popen([str(bin_dir / "poll_loop"), "127.0.0.1", str(port), str(seconds)],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if during:
        during()
    out, _ = loop.communicate(timeout=seconds + 30)
    found = LONGEST.search(out)
    if not found:
        raise RuntimeError(f"poll_loop printed no tick summary:\n{out}")
    return int(found.group(1)), float(found.group(2)), out


def case_stalled(bin_dir):
    service = PoseService(bin_dir / "pose_service", "--stall-handshake")
    try:
        return run_loop(bin_dir, service.port, 7)
    finally:
        service.stop()


def case_refused(bin_dir):
    return run_loop(bin_dir, free_port(), 5)


def case_restart(bin_dir):
    services = [PoseService(bin_dir / "pose_service", "--rate", 60)]
    port = services[0].port

    def kill_and_restart():
        time.sleep(2)
        services[0].kill()
        time.sleep(2)
        services.append(PoseService(bin_dir / "pose_service", "--rate", 60, port=port))

    try:
        return run_loop(bin_dir, port, 7, kill_and_restart)
    finally:
        for service in services:
            service.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin-dir", type=pathlib.Path, required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--log-dir", type=pathlib.Path)
    args = parser.parse_args()
    with open("/proc/loadavg") as load:
        print(f"load average before: {load.read().split()[0]}")
    for name, case in (("stalled", case_stalled), ("refused", case_refused), ("restart", case_restart)):
        worst = []
        for round_number in range(args.rounds):
            ticks, longest, out = case(args.bin_dir)
            worst.append(longest)
            if args.log_dir:
                args.log_dir.mkdir(parents=True, exist_ok=True)
                (args.log_dir / f"{name}-{round_number}.txt").write_text(out)
        print(f"{name:8} longest tick per run (ms): " + ", ".join(f"{w:.3f}" for w in worst) +
              f"  ({ticks} ticks in the last run)")
    with open("/proc/loadavg") as load:
        print(f"load average after: {load.read().split()[0]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
