#!/usr/bin/env python3
"""Many streams in one process: N handles of the library in one C++ process
(build/bin/zumavo_bench_streams) against N connections of npm's ws in one node
process (bench/streams/many_streams.js), each stream connected to one
pose_service at 240 Hz, one after the other for every N, in the same run.

    bench/python/many_streams.py --bin-dir build/bin [--streams 1,10,100,300,1000]
        [--seconds 5] [--rounds 1] [--data docs/many_streams.dat]

For each side and N: frames delivered in the window against the frames the
service sent in it (from the frames' sequence numbers; N x 240 per second
when the service keeps up), their age on arrival (the receiver's wall clock
minus the frame's timestamp_ms, p50 and p99 in whole ms), the process's CPU
time per frame, its threads and the resident memory it grew by per stream,
and the opens: the library's one after another (all of them, and the last,
with every other stream flowing), node's all at once. node's ws comes from
npm, installed by scripts/install-deps.sh into ~/.cache/zumavo/node (or
ZUMAVO_NODE_CACHE). --data writes the table for scripts/plot_streams.gp.
"""
import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys

RATE = 240
HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tests" / "support"))
from pose_service_process import PoseService  # noqa: E402


def node_cache():
    base = os.environ.get("ZUMAVO_NODE_CACHE") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "zumavo", "node")
    return pathlib.Path(base) / "node_modules"


def run(command, env=None):
    done = subprocess.run(command, capture_output=True, text=True, env=env, timeout=600)
    if done.returncode != 0:
        sys.exit(f"{command[0]} failed ({done.returncode}): {done.stderr.strip()}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin-dir", default="build/bin")
    parser.add_argument("--streams", default="1,10,100,300,1000")
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--warmup", type=float, default=2.0)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--data", help="write the table here for scripts/plot_streams.gp")
    args = parser.parse_args()
    counts = [int(n) for n in args.streams.split(",")]
    bin_dir = pathlib.Path(args.bin_dir)
    modules = node_cache()
    if not (modules / "ws").is_dir():
        sys.exit(f"npm's ws is not in {modules}: run scripts/install-deps.sh")
    env = dict(os.environ, NODE_PATH=str(modules))

    sides = {
        "library": lambda port, n: [str(bin_dir / "zumavo_bench_streams"), "--port", str(port), "--streams", str(n),
                                    "--seconds", str(args.seconds), "--warmup", str(args.warmup)],
        "node ws": lambda port, n: ["node", str(HERE.parent / "streams" / "many_streams.js"), "--port", str(port),
                                    "--streams", str(n), "--seconds", str(args.seconds),
                                    "--warmup", str(args.warmup)],
    }
    results = {(side, n): [] for side in sides for n in counts}
    for round_index in range(args.rounds):
        for n in counts:
            # A fresh service for every case, so that none starts with another's connections.
            for side, command in sides.items():
                service = PoseService(bin_dir / "pose_service", "--rate", RATE, max_seconds=3600)
                try:
                    results[(side, n)].append(run(command(service.port, n), env))
                finally:
                    service.stop()
                print(f"round {round_index + 1}: {side} {n} streams done", file=sys.stderr)

    def summary(side, n):
        rows = results[(side, n)]
        median = lambda key: statistics.median(r[key] for r in rows)
        return {
            "frames": median("frames"),
            "sent": median("sent"),
            "cpu_us": statistics.median(r["cpu_seconds"] / max(r["frames"], 1) * 1e6 for r in rows),
            "threads": max(r["threads"] for r in rows),
            "rss_per_stream": statistics.median((r["rss_kib"] - r["rss_before_kib"]) / n for r in rows),
            "age_p50": median("age_p50_ms"),
            "age_p99": median("age_p99_ms"),
            "open_seconds": median("open_seconds"),
            "open_last_ms": median("open_last_ms") if "open_last_ms" in rows[0] else None,
        }

    seconds = args.seconds
    print("| streams | library frames/s delivered of sent | library age p50 / p99 ms | library CPU µs/frame "
          "| node ws frames/s delivered of sent | node age p50 / p99 ms | node CPU µs/frame | CPU library/node "
          "| library opens: all, s / last, ms | node opens: all, s |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    lines = []
    for n in counts:
        lib = summary("library", n)
        node = summary("node ws", n)
        print(f"| {n} | {lib['frames'] / seconds:,.0f} of {lib['sent'] / seconds:,.0f} "
              f"| {lib['age_p50']:.0f} / {lib['age_p99']:.0f} | {lib['cpu_us']:.1f} "
              f"| {node['frames'] / seconds:,.0f} of {node['sent'] / seconds:,.0f} "
              f"| {node['age_p50']:.0f} / {node['age_p99']:.0f} | {node['cpu_us']:.1f} "
              f"| {lib['cpu_us'] / node['cpu_us']:.2f} | {lib['open_seconds']:.2f} / {lib['open_last_ms']:.1f} "
              f"| {node['open_seconds']:.2f} |")
        lines.append(f"{n} {lib['cpu_us']:.3f} {node['cpu_us']:.3f} {lib['frames'] / lib['sent']:.5f} "
                     f"{node['frames'] / node['sent']:.5f} {lib['age_p50']} {lib['age_p99']} "
                     f"{node['age_p50']} {node['age_p99']}")
    print("threads (library, node) and RSS KiB per stream (library, node): " + "; ".join(
        f"{n}: {summary('library', n)['threads']}, {summary('node ws', n)['threads']}, "
        f"{summary('library', n)['rss_per_stream']:.1f}, {summary('node ws', n)['rss_per_stream']:.1f}"
        for n in counts))
    if args.data:
        with open(args.data, "w") as out:
            out.write("# streams library_cpu_us_per_frame node_cpu_us_per_frame library_delivered node_delivered "
                      "library_age_p50_ms library_age_p99_ms node_age_p50_ms node_age_p99_ms\n")
            out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
