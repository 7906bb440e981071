"""python -m zumavo watch | record | plot | view"""
from __future__ import annotations

import argparse
import math
import os
import sys
import time


from . import __version__
from .avatar import find_sample_avatar, load_avatar
from .client import DEFAULT_PORT, Client
from .errors import ConnectionLost, Error
from .frames import check_take_destination, load_take, save_take


class _Parser(argparse.ArgumentParser):
    """argparse, with a bad argument reported on one line (exit status 2)."""

    def error(self, message: str):
        self.exit(2, f"{self.prog}: {message} (see --help)\n")


def _whole_number(low: int, high: int, what: str):
    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None
        if not low <= value <= high:
            raise argparse.ArgumentTypeError(f"{value} is not {what} ({low} to {high})")
        return value
    return parse


def _positive_seconds(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number of seconds") from None
    if not math.isfinite(value) or value <= 0:
        raise argparse.ArgumentTypeError(f"{text} is not a positive, finite number of seconds")
    return value


def _connection_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--host", default="localhost", help="service host (default localhost)")
    parser.add_argument("--port", type=_whole_number(1, 65535, "a port"), default=DEFAULT_PORT,
                        help=f"service port (default {DEFAULT_PORT})")
    parser.add_argument("--app", default="zumavo_python", help="application name")
    parser.add_argument("--uid", type=_whole_number(-(2**63), 2**63 - 1, "a signed 64-bit user id"),
                        default=0, help="user id")
    parser.add_argument("--library", help="path of the zumavo_ws_sdk library")


def _connect(args, reconnect: bool = False, **options) -> Client:
    return Client(args.host, args.port, app=args.app, uid=args.uid, reconnect=reconnect,
                  library=args.library, **options)


def _rest_skeleton(path):
    return load_avatar(path or find_sample_avatar()).skeleton


def _vector(values) -> str:
    return "[" + ", ".join(f"{v:+.3f}" for v in values) + "]"


def watch(args) -> int:
    out = sys.stdout
    # In place on a terminal; one line per report into a pipe or file.
    in_place = out.isatty()
    with _connect(args, reconnect=True) as client:
        started = last_report = time.monotonic()
        count = since_report = 0
        latest = None
        try:
            while args.seconds is None or time.monotonic() - started < args.seconds:
                try:
                    for frame in client.frames(timeout=0.5):
                        latest, count, since_report = frame, count + 1, since_report + 1
                        if time.monotonic() - last_report >= 0.5:
                            break
                except ConnectionLost as lost:
                    out.write(("\n" if in_place else "") + f"{lost}; reconnecting\n")
                now = time.monotonic()
                rate = since_report / max(now - last_report, 1e-9)
                last_report, since_report = now, 0
                pose = "no frame yet" if latest is None else (
                    f"seq {latest.sequence}  trans {_vector(latest.trans)}  "
                    f"root {_vector(latest.root_quat_xyzw)}")
                line = (f"{rate:7.1f} frames/s  {count} frames  {client.skipped} skipped  "
                        f"lag {client.lag:.3f} s  {pose}")
                out.write(f"\r\x1b[K{line}" if in_place else f"{line}\n")
                out.flush()
        finally:
            if in_place:
                out.write("\n")  # also on Ctrl+C: the shell's prompt on a line of its own
                out.flush()
    return 0


def record(args) -> int:
    check_take_destination(args.take)  # before connecting: not after a whole recording
    frames = []
    # A recording wants every frame: no lag limit, only the queue's bound (what it skips counted).
    with _connect(args, max_lag=None) as client:
        started = time.monotonic()
        try:
            while time.monotonic() - started < args.seconds:
                for frame in client.frames(timeout=0.2):
                    frames.append(frame)
                    if time.monotonic() - started >= args.seconds:
                        break
        except ConnectionLost as lost:
            print(f"record: {lost}; keeping what came", file=sys.stderr)
        except KeyboardInterrupt:
            print("record: interrupted; keeping what came", file=sys.stderr)
        skipped = client.skipped
    if not frames:
        print("record: no frame arrived; nothing written", file=sys.stderr)
        return 1
    save_take(args.take, frames)
    print(f"recorded {len(frames)} frames over {frames[-1].arrival - frames[0].arrival:.2f} s "
          f"({skipped} skipped) to {args.take}")
    return 0


def plot(args) -> int:
    from .plot import plot_take

    take = load_take(args.take)
    plot_take(take, args.out, _rest_skeleton(args.avatar), count=args.count, span_s=args.span)
    print(f"wrote {args.out}")
    return 0


def view(args) -> int:
    from .plot import live_view

    rest = _rest_skeleton(args.avatar)
    import matplotlib.pyplot as plt
    if plt.get_backend().lower() == "agg" and "MPLBACKEND" not in os.environ:
        # matplotlib falls back to drawing off screen without a word.
        print("view: no display; drawing off screen" + ("" if args.save else " (nothing will show; "
              "--save writes the picture)"), file=sys.stderr)
    with _connect(args, reconnect=True) as client:
        shown = live_view(client, rest, seconds=args.seconds, save=args.save)
    print(f"{shown} frames")
    return 0


def _program_name() -> str:
    """`python -m zumavo`, or the name of the installed `zumavo` script."""
    name = os.path.basename(sys.argv[0]) if sys.argv and sys.argv[0] else ""
    return "python -m zumavo" if name in ("", "-c", "__main__.py") else name


def _parser() -> argparse.ArgumentParser:
    parser = _Parser(prog=_program_name(),
                                     description="Watch, record and draw the pose stream.")
    parser.add_argument("--version", action="version", version=f"zumavo {__version__}")
    commands = parser.add_subparsers(dest="command", required=True, parser_class=_Parser)

    p = commands.add_parser("watch", help="frames per second, frames skipped and the latest pose, in place")
    _connection_options(p)
    p.add_argument("--seconds", type=_positive_seconds, help="stop after this long (default: until Ctrl+C)")
    p.set_defaults(run=watch)

    p = commands.add_parser("record", help="record a take (.npy) for plot and pose_service --replay")
    p.add_argument("take", help="output file, a .npy structured array")
    _connection_options(p)
    p.add_argument("--seconds", type=_positive_seconds, default=10.0,
                   help="how long to record (default 10)")
    p.set_defaults(run=record)

    p = commands.add_parser("plot", help="draw a few poses of a take side by side into a PNG")
    p.add_argument("take", help="a take written by record")
    p.add_argument("out", help="output picture (.png)")
    p.add_argument("--avatar", help="avatar data file (default: the sample avatar)")
    p.add_argument("--count", type=_whole_number(1, 100, "a count of poses"), default=6,
                   help="poses to draw (default 6)")
    p.add_argument("--span", type=_positive_seconds, default=1.2,
                   help="seconds from the take's start to spread them over (default 1.2, one gait cycle)")
    p.set_defaults(run=plot)

    p = commands.add_parser("view", help="live view of the pose, redrawn as frames come")
    _connection_options(p)
    p.add_argument("--avatar", help="avatar data file (default: the sample avatar)")
    p.add_argument("--seconds", type=_positive_seconds, help="stop after this long")
    p.add_argument("--save", help="write the last picture to this file")
    p.set_defaults(run=view)
    return parser


def main(argv=None) -> int:
    args = _parser().parse_args(argv)
    try:
        return args.run(args)
    except Error as error:
        print(f"{_program_name()} {args.command}: {error}", file=sys.stderr)
        return 1
    except (OSError, ValueError, ImportError) as error:
        print(f"{_program_name()} {args.command}: {error}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main())
