#!/usr/bin/env python3
"""Frames per second through zumavo.Client.frames() against a plain python3-websockets
client, both reading `pose_service --flood`, interleaved round by round in one run.

    bench/python/frames_per_second.py --service build/bin/pose_service \
        --library build/lib/libzumavo_ws_sdk.so [--rounds 5] [--seconds 2]

Each case connects, reads for a warm-up, then counts the frames its loop gets
over a window. The websockets loop only counts messages (no decoding), the
most it could do; the zumavo loop gets each frame as numpy views. A third
case gives the ceiling both are held to: the library with a native callback
that does nothing (no Python per frame), counted by the sequence numbers of
get_last_msg, i.e. what pose_service --flood (frames gathered into large writes)
and the library manage together on this machine.
Figures are medians over the rounds; the ratio is the median of per-round ratios.

--compare FOLDER measures another copy of the package (FOLDER/zumavo, e.g. an
earlier commit's python/ from `git archive`) beside this one in the same rounds,
so that a change to the package is judged on one machine state:

    git archive HEAD~1 python/zumavo | tar -x -C /tmp/before
    bench/python/frames_per_second.py ... --compare /tmp/before/python
"""
import ctypes
import argparse
import importlib.util
import asyncio
import os
import pathlib
import platform
import statistics
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "python"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "support"))
import zumavo  # noqa: E402
from pose_service_process import PoseService  # noqa: E402


def load_package_copy(folder):
    """FOLDER/zumavo imported under another name, beside the zumavo imported above."""
    init = pathlib.Path(folder) / "zumavo" / "__init__.py"
    spec = importlib.util.spec_from_file_location("zumavo_compared", init,
                                                  submodule_search_locations=[str(init.parent)])
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module
    spec.loader.exec_module(module)
    return module


def skipped(client):
    """The frames a client skipped; an earlier copy of the package (--compare) calls them dropped."""
    return client.skipped if hasattr(type(client), "skipped") else client.dropped


def zumavo_case(port, warmup, window, package=zumavo, **options):
    with package.Client("127.0.0.1", port, app="bench_python", **options) as client:
        frames = client.frames(timeout=5)
        end_warmup = time.perf_counter() + warmup
        for _ in frames:
            if time.perf_counter() >= end_warmup:
                break
        skipped_before = skipped(client)
        count, cpu0, started = 0, time.process_time(), time.perf_counter()
        for frame in frames:
            count += 1
            if count & 255 == 0 and time.perf_counter() - started >= window:
                break
        elapsed = time.perf_counter() - started
        cpu = time.process_time() - cpu0
        skipped_count = skipped(client) - skipped_before
        last_sequence = frame.sequence
    return count / elapsed, cpu / elapsed, skipped_count, last_sequence


def ceiling_case(port, warmup, window):
    lib = zumavo.load_library()
    handle = lib.zumavo_ws_sdk_new(0, False)
    # getpid stands in for a native callback that does nothing: it ignores the
    # two arguments, which the x86-64 and Windows x64 conventions make harmless.
    libc = ctypes.CDLL(None) if os.name != "nt" else ctypes.CDLL("msvcrt")
    native_noop = ctypes.cast(libc.getpid if os.name != "nt" else libc._getpid,
                              zumavo._library.PoseMsgFn)
    lib.zumavo_ws_sdk_set_pose_msg_callback(handle, None, native_noop)
    try:
        if lib.zumavo_ws_sdk_open_with_host(handle, b"127.0.0.1", port, b"bench_native", 12, 0):
            sys.exit("the ceiling case could not connect")
        buffer = ctypes.create_string_buffer(zumavo.FRAME_SIZE)

        def sequence():
            while lib.zumavo_ws_sdk_get_last_msg(handle, buffer) != 0:
                time.sleep(0.01)
            return zumavo.Frame(buffer.raw).sequence

        time.sleep(warmup)
        first, started = sequence(), time.perf_counter()
        time.sleep(window)
        return (sequence() - first) / (time.perf_counter() - started)
    finally:
        lib.zumavo_ws_sdk_release(handle)


def websockets_case(port, warmup, window):
    import websockets

    async def run():
        uri = f"ws://127.0.0.1:{port}/pose?app=bench_websockets&uid=0"
        async with websockets.connect(uri, compression=None, max_size=2**16) as ws:
            end_warmup = time.perf_counter() + warmup
            async for _ in ws:
                if time.perf_counter() >= end_warmup:
                    break
            count, cpu0, started = 0, time.process_time(), time.perf_counter()
            async for _ in ws:
                count += 1
                if count & 255 == 0 and time.perf_counter() - started >= window:
                    break
            elapsed = time.perf_counter() - started
            return count / elapsed, (time.process_time() - cpu0) / elapsed

    return asyncio.run(run())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--service", required=True, help="pose_service program")
    parser.add_argument("--library", help="zumavo_ws_sdk library (else the usual lookup)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=2.0, help="measuring window per case")
    parser.add_argument("--warmup", type=float, default=0.5)
    parser.add_argument("--compare", metavar="FOLDER",
                        help="also measure FOLDER/zumavo, another copy of the package")
    args = parser.parse_args()
    if args.library:
        os.environ[zumavo.ENVIRONMENT_VARIABLE] = args.library
    compared = load_package_copy(args.compare) if args.compare else None

    import numpy
    import websockets
    print(f"# Python {platform.python_version()} ({sys.executable}), numpy {numpy.__version__}, "
          f"websockets {websockets.version.version}, {os.cpu_count()} CPUs, {platform.platform()}")
    service = PoseService(args.service, "--flood", max_seconds=600)
    port = service.port
    ours, theirs, ratios, ceilings, compared_ratios, everything = [], [], [], [], [], []
    try:
        for round_ in range(args.rounds):
            # zumavo: the live default (max_lag, frames older than it skipped);
            # every frame: max_lag=None, as a recording reads.
            cases = [("zumavo", zumavo_case), ("websockets", websockets_case),
                     ("every frame", lambda *a: zumavo_case(*a, max_lag=None)), ("ceiling", ceiling_case)]
            if compared:
                cases.insert(1, ("compared", lambda *a: zumavo_case(*a, package=compared)))
            if round_ % 2:
                cases.reverse()
            results = {}
            for name, case in cases:
                results[name] = case(port, args.warmup, args.seconds)
            z, w = results["zumavo"], results["websockets"]
            ours.append(z)
            theirs.append(w)
            ratios.append(z[0] / w[0])
            ceilings.append(results["ceiling"])
            e = results["every frame"]
            everything.append(e)
            print(f"round {round_ + 1}: zumavo.Client.frames() {z[0]:7.0f} frames/s "
                  f"(CPU {z[1]:.2f} cores, {z[2]} skipped by max_lag or the queue); "
                  f"max_lag=None {e[0]:7.0f} frames/s (CPU {e[1]:.2f} cores, {e[2]} skipped by the queue); "
                  f"websockets {w[0]:7.0f} frames/s (CPU {w[1]:.2f} cores); ratio {z[0] / w[0]:.2f}; "
                  f"ceiling {results['ceiling']:7.0f} frames/s")
            if compared:
                c = results["compared"]
                compared_ratios.append(z[0] / c[0])
                print(f"    compared copy {c[0]:7.0f} frames/s (CPU {c[1]:.2f} cores, {c[2]} skipped); "
                      f"this copy / compared {z[0] / c[0]:.3f}")
    finally:
        service.stop()
    print(f"median: zumavo.Client.frames() {statistics.median(r[0] for r in ours):.0f} frames/s "
          f"(max_lag {zumavo.client.DEFAULT_MAX_LAG} s), "
          f"max_lag=None {statistics.median(r[0] for r in everything):.0f} frames/s, "
          f"websockets {statistics.median(r[0] for r in theirs):.0f} frames/s, "
          f"ratio {statistics.median(ratios):.2f} (median of per-round ratios); "
          f"ceiling (service + library, native no-op callback) {statistics.median(ceilings):.0f} frames/s")
    if compared:
        print(f"median: this copy / compared copy {statistics.median(compared_ratios):.3f} "
              f"(median of per-round ratios)")


if __name__ == "__main__":
    main()
