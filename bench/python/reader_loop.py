#!/usr/bin/env python3
"""The reader's side of zumavo.Client.frames() alone: nanoseconds per frame handed
out of a queue that already holds the frames, with no service, socket or library
thread, so the figure moves only with the package's own loop. --compare FOLDER
measures another copy of the package (FOLDER/zumavo) in the same rounds, the two
taking turns, as frames_per_second.py does.

    bench/python/reader_loop.py [--frames 200000] [--rounds 21] [--compare /tmp/before/python]
"""
import argparse
import importlib.util
import pathlib
import statistics
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "python"))
import zumavo  # noqa: E402


def load_package_copy(folder):
    init = pathlib.Path(folder) / "zumavo" / "__init__.py"
    spec = importlib.util.spec_from_file_location("zumavo_compared", init,
                                                  submodule_search_locations=[str(init.parent)])
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module
    spec.loader.exec_module(module)
    return module


def nanoseconds_per_frame(package, frames):
    # A client that never connected: only its queue and its frames() are used.
    client = package.Client.__new__(package.Client)
    # With the default lag limit where the copy has one, as a live loop runs.
    live = (package.client.DEFAULT_MAX_LAG,) if hasattr(package.client, "DEFAULT_MAX_LAG") else ()
    client._inbox = package.client._Inbox(len(frames), False, *live)
    client._inbox.items.extend(frames)
    client._inbox.frame_count = len(frames)
    started = time.perf_counter_ns()
    count = 0
    for _ in client.frames(timeout=0):
        count += 1
    elapsed = time.perf_counter_ns() - started
    assert count == len(frames)
    return elapsed / count


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--frames", type=int, default=200_000)
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument("--compare", metavar="FOLDER", help="also measure FOLDER/zumavo")
    args = parser.parse_args()
    packages = {"this": zumavo}
    if args.compare:
        packages["compared"] = load_package_copy(args.compare)
    # Arriving an hour from now: never too old to hand out, however long the rounds take.
    arrival = time.monotonic() + 3600
    frames = [zumavo.Frame(bytes(zumavo.FRAME_SIZE), arrival) for _ in range(args.frames)]
    results = {name: [] for name in packages}
    for round_ in range(args.rounds):
        order = list(packages.items())
        if round_ % 2:
            order.reverse()
        for name, package in order:
            results[name].append(nanoseconds_per_frame(package, frames))
    for name, values in results.items():
        print(f"{name}: median {statistics.median(values):.1f} ns per frame "
              f"(min {min(values):.1f}, max {max(values):.1f}, {args.rounds} rounds of {args.frames})")
    if args.compare:
        ratios = [a / b for a, b in zip(results["this"], results["compared"])]
        print(f"this / compared: median {statistics.median(ratios):.3f} (median of per-round ratios)")


if __name__ == "__main__":
    main()
