#!/usr/bin/env python3
"""Many streams in one process: N handles of the library in one C++ process
(build/bin/zumavo_bench_streams) against N connections of npm's ws in one node
process (bench/streams/many_streams.js), each stream connected to one stamped
sender (build/bin/zumavo_bench_stamped_sender) at 240 Hz, one after the other
for every N, in the same run.

    bench/python/many_streams.py --bin-dir build/bin [--streams 1,10,100,300,1000]
        [--seconds 5] [--rounds 1] [--data docs/many_streams.dat] [--baseline-lib DIR]

For each side and N: frames delivered in the window against the frames the
sender wrote in it (from the frames' sequence numbers; N x 240 per second
when the sender keeps up), their age on arrival (the receiver's monotonic
clock minus the moment the sender wrote the frame, p50 and p99 in µs), the
process's CPU time per frame, its threads and the resident memory it grew by
per stream, and the opens: the library's one after another (all of them, and
the last, with every other stream flowing; then 20 more with all N flowing,
and their closes), node's all at once. node's ws comes from npm, installed by
scripts/install-deps.sh into ~/.cache/zumavo/node (or ZUMAVO_NODE_CACHE).
--data writes the table for scripts/plot_streams.gp.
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


def start_sender(program):
    process = subprocess.Popen([program, "--port", "0", "--rate", str(RATE), "--max-seconds", "3600"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = process.stdout.readline()
    if not line.startswith("listening on"):
        process.kill()
        sys.exit(f"the stamped sender did not start: {line!r}")
    return process, int(line.rsplit(":", 1)[1])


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
    parser.add_argument("--budgets", help="also run the library with these wake budgets in µs "
                        "(ZUMAVO_WS_SDK_WAKE_BUDGET_US), e.g. 0,250,1000: the CPU against age curve")
    parser.add_argument("--data", help="write the table here for scripts/plot_streams.gp")
    parser.add_argument("--baseline-lib", help="also run the library's side on the libzumavo_ws_sdk.so in this "
                        "folder (another build, e.g. the last release's), in the same rounds")
    args = parser.parse_args()
    counts = [int(n) for n in args.streams.split(",")]
    bin_dir = pathlib.Path(args.bin_dir)
    modules = node_cache()
    if not (modules / "ws").is_dir():
        sys.exit(f"npm's ws is not in {modules}: run scripts/install-deps.sh")
    env = dict(os.environ, NODE_PATH=str(modules))
    env.pop("ZUMAVO_WS_SDK_WAKE_BUDGET_US", None)
    window = ["--seconds", str(args.seconds), "--warmup", str(args.warmup)]

    # Each side: its command for a port and N, and the environment it runs in.
    library = lambda port, n: [str(bin_dir / "zumavo_bench_streams"), "--port", str(port), "--streams", str(n)] + window
    sides = {
        "library": (library, env),
        "node ws": (lambda port, n: ["node", str(HERE.parent / "streams" / "many_streams.js"), "--port", str(port),
                                     "--streams", str(n)] + window, env),
        "raw epoll": (lambda port, n: [str(bin_dir / "zumavo_bench_raw_streams"), "--port", str(port),
                                       "--streams", str(n)] + window, env),
    }
    budgets = [int(b) for b in args.budgets.split(",")] if args.budgets else []
    for budget in budgets:
        sides[f"library, budget {budget} µs"] = (library, dict(env, ZUMAVO_WS_SDK_WAKE_BUDGET_US=str(budget)))
    if args.baseline_lib:
        sides["library, baseline"] = (library, dict(env, LD_LIBRARY_PATH=args.baseline_lib))
    results = {(side, n): [] for side in sides for n in counts}
    for round_index in range(args.rounds):
        for n in counts:
            # A fresh sender for every case, so that none starts with another's connections.
            for side, (command, side_env) in sides.items():
                sender, port = start_sender(str(bin_dir / "zumavo_bench_stamped_sender"))
                try:
                    results[(side, n)].append(run(command(port, n), side_env))
                finally:
                    sender.terminate()
                    sender.wait()
                print(f"round {round_index + 1}: {side} {n} streams done", file=sys.stderr)

    def summary(side, n):
        rows = results[(side, n)]
        median = lambda key: statistics.median(r[key] for r in rows) if key in rows[0] else None
        return {
            "frames": median("frames"),
            "sent": median("sent"),
            "cpu_us": statistics.median(r["cpu_seconds"] / max(r["frames"], 1) * 1e6 for r in rows),
            "threads": max(r["threads"] for r in rows),
            "rss_per_stream": statistics.median((r["rss_kib"] - r["rss_before_kib"]) / n for r in rows),
            "age_p50": median("age_p50_us"),
            "age_p99": median("age_p99_us"),
            "open_seconds": median("open_seconds"),
            "open_last_ms": median("open_last_ms"),
            "busy_open_ms": median("busy_open_median_ms"),
            "close_ms": median("close_median_ms"),
        }

    seconds = args.seconds
    print("| streams | library frames/s delivered of sent | library age p50 / p99 µs | library CPU µs/frame "
          "| node ws frames/s delivered of sent | node age p50 / p99 µs | node CPU µs/frame | CPU library/node "
          "| raw epoll age p50 / p99 µs | raw epoll CPU µs/frame "
          "| library opens: all, s / last, ms | library open / close beside N, median ms | node opens: all, s |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    lines = []
    for n in counts:
        lib, node, raw = summary("library", n), summary("node ws", n), summary("raw epoll", n)
        print(f"| {n} | {lib['frames'] / seconds:,.0f} of {lib['sent'] / seconds:,.0f} "
              f"| {lib['age_p50']:.0f} / {lib['age_p99']:.0f} | {lib['cpu_us']:.2f} "
              f"| {node['frames'] / seconds:,.0f} of {node['sent'] / seconds:,.0f} "
              f"| {node['age_p50']:.0f} / {node['age_p99']:.0f} | {node['cpu_us']:.2f} "
              f"| {lib['cpu_us'] / node['cpu_us']:.2f} | {raw['age_p50']:.0f} / {raw['age_p99']:.0f} "
              f"| {raw['cpu_us']:.2f} | {lib['open_seconds']:.2f} / {lib['open_last_ms']:.1f} "
              f"| {lib['busy_open_ms']:.1f} / {lib['close_ms']:.1f} | {node['open_seconds']:.2f} |")
        lines.append(f"{n} {lib['cpu_us']:.3f} {node['cpu_us']:.3f} {lib['frames'] / lib['sent']:.5f} "
                     f"{node['frames'] / node['sent']:.5f} {lib['age_p50']} {lib['age_p99']} "
                     f"{node['age_p50']} {node['age_p99']} {raw['cpu_us']:.3f} {raw['age_p50']} {raw['age_p99']}")
    print("threads (library, node) and RSS KiB per stream (library, node): " + "; ".join(
        f"{n}: {summary('library', n)['threads']}, {summary('node ws', n)['threads']}, "
        f"{summary('library', n)['rss_per_stream']:.1f}, {summary('node ws', n)['rss_per_stream']:.1f}"
        for n in counts))
    if budgets:
        print("\nThe library's wake budget: CPU µs per frame and age p50 / p99 µs, against node's")
        print("| streams | " + " | ".join(f"budget {b} µs" for b in budgets) + " | node ws |")
        print("|---|" + "---|" * (len(budgets) + 1))
        for n in counts:
            cells = [summary(f"library, budget {b} µs", n) for b in budgets] + [summary("node ws", n)]
            print(f"| {n} | " + " | ".join(f"{c['cpu_us']:.2f}; {c['age_p50']:.0f} / {c['age_p99']:.0f}"
                                            for c in cells) + " |")
    if args.baseline_lib:
        print(f"\nThe library against the baseline ({args.baseline_lib}): CPU µs per frame; age p50 / p99 µs; "
              "open and close beside N, median ms")
        print("| streams | library | baseline | CPU library/baseline |")
        print("|---|---|---|---|")
        for n in counts:
            lib, base = summary("library", n), summary("library, baseline", n)
            cell = lambda c: (f"{c['cpu_us']:.2f}; {c['age_p50']:.0f} / {c['age_p99']:.0f}; "
                              f"{c['busy_open_ms']:.1f} / {c['close_ms']:.1f}")
            print(f"| {n} | {cell(lib)} | {cell(base)} | {lib['cpu_us'] / base['cpu_us']:.2f} |")
    if args.data:
        with open(args.data, "w") as out:
            out.write("# streams library_cpu_us_per_frame node_cpu_us_per_frame library_delivered node_delivered "
                      "library_age_p50_us library_age_p99_us node_age_p50_us node_age_p99_us "
                      "raw_cpu_us_per_frame raw_age_p50_us raw_age_p99_us\n")
            out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
