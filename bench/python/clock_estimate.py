#!/usr/bin/env python3
"""The library's estimate of the service's clock over a long run through a jittery path: pose_service
stamping as a machine whose clock is --offset-ms ahead, reached through the delay proxy
(tests/support/delay_proxy.py) with --delay-ms each way plus up to --jitter-ms more per chunk. Twice a
second it reads the client's state and the newest frame, and reports the offset's error (estimate -
truth) against the uncertainty the library gave, and each frame's age at arrival by the estimate
against the delay the proxy added.

    bench/python/clock_estimate.py --bin-dir build/bin --library build/lib/libzumavo_ws_sdk.so \\
        --seconds 60 --offset-ms 3700 --delay-ms 10 --jitter-ms 5
"""
import argparse
import os
import pathlib
import statistics
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "support"))
sys.path.insert(0, str(ROOT / "python"))
from delay_proxy import DelayProxyProcess  # noqa: E402
from pose_service_process import PoseService  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin-dir", type=pathlib.Path, required=True)
    parser.add_argument("--library", type=pathlib.Path, required=True)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--offset-ms", type=int, default=3700)
    parser.add_argument("--delay-ms", type=float, default=10)
    parser.add_argument("--jitter-ms", type=float, default=5)
    args = parser.parse_args()
    os.environ["ZUMAVO_WS_SDK_LIBRARY"] = str(args.library)
    import zumavo

    service = PoseService(args.bin_dir / "pose_service", "--clock-offset-ms", args.offset_ms,
                          max_seconds=args.seconds + 30)
    delay, jitter = args.delay_ms / 1e3, args.jitter_ms / 1e3
    errors, uncertainties, outside, ages = [], [], 0, []
    ready_after = None
    with DelayProxyProcess(service.port, delay, delay, jitter, max_seconds=args.seconds + 30) as proxy, \
            zumavo.Client("127.0.0.1", proxy.port) as client:
        start = time.monotonic()
        while time.monotonic() - start < args.seconds:
            time.sleep(0.5)
            before = client.state()
            frame = client.last_frame()
            state = client.state()
            if not state.clock_ready:
                continue
            if ready_after is None:
                ready_after = time.monotonic() - start
            error = state.service_clock_offset - args.offset_ms / 1e3
            errors.append(error)
            uncertainties.append(state.clock_uncertainty)
            outside += abs(error) > state.clock_uncertainty
            if frame is not None and frame.age is not None and before.frames == state.frames:
                ages.append(frame.age - state.last_frame_age)
    service.stop()

    def ms(values, pick):
        return f"{pick(values) * 1e3:.3f}"

    print(f"path: {args.delay_ms:g} ms each way + up to {args.jitter_ms:g} ms jitter; service clock "
          f"{args.offset_ms:+d} ms; {args.seconds:g} s; estimate ready after {ready_after:.1f} s")
    print(f"offset error (ms): min {ms(errors, min)}  median {ms(errors, statistics.median)}  max "
          f"{ms(errors, max)}  |error| p95 {statistics.quantiles([abs(e) for e in errors], n=20)[-1] * 1e3:.3f}")
    print(f"uncertainty (ms): min {ms(uncertainties, min)}  median {ms(uncertainties, statistics.median)}  "
          f"max {ms(uncertainties, max)};  samples outside it: {outside} of {len(errors)}")
    print(f"age at arrival by the estimate (ms; the path adds {args.delay_ms:g} to "
          f"{args.delay_ms + args.jitter_ms:g}): min {ms(ages, min)}  median {ms(ages, statistics.median)}  "
          f"max {ms(ages, max)}  ({len(ages)} frames)")
    return 0 if outside == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
