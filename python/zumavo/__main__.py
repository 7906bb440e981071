"""python -m zumavo watch | record | plot | view"""
from __future__ import annotations

import argparse
import contextlib
import math
import os
import sys
import threading
import time


from . import __version__
from .avatar import find_sample_avatar, load_avatar
from .client import DEFAULT_PORT, Client
from .errors import ConnectionLost, Error, error_for
from .state import Connection
from .status import Status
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


_uid = _whole_number(-(2**63), 2**63 - 1, "a signed 64-bit user id")

# record: the most performers one run records together (a connection and a thread each).
MAX_PERFORMERS = 64
UID_FIELD = "{uid}"  # in record's take name: each performer's user id
# Several performers' connections open side by side; the library ends an
# attempt that has not opened after its open timeout (3 s) and a margin for
# its thread: this bounds the wait should it not.
OPEN_TOGETHER_BOUND_S = 5.0
_LOSSES = (Status.E_SERVICE_CLOSED, Status.E_CONNECTION_LOST, Status.E_PROTOCOL, Status.E_SILENT)


def _uid_list(text: str) -> list[int]:
    """`0,3,7`: user ids separated by commas."""
    items = [item.strip() for item in text.split(",")]
    if items == [""]:
        raise argparse.ArgumentTypeError("an empty list of user ids")
    if "" in items:
        raise argparse.ArgumentTypeError(f"{text!r} has an empty user id between its commas")
    return [_uid(item) for item in items]


class _AppendUids(argparse.Action):
    """--uid 0,3 --uid 7: the lists joined, each user id once, MAX_PERFORMERS at most."""

    def __call__(self, parser, namespace, values, option_string=None):
        uids = list(getattr(namespace, self.dest) or [])
        for uid in values:
            if uid in uids:
                raise argparse.ArgumentError(self, f"user id {uid} is listed twice")
            uids.append(uid)
        if len(uids) > MAX_PERFORMERS:
            raise argparse.ArgumentError(self, f"{len(uids)} user ids: at most {MAX_PERFORMERS} "
                                               "performers are recorded together")
        setattr(namespace, self.dest, uids)


def _connection_options(parser: argparse.ArgumentParser, several_uids: bool = False) -> None:
    parser.add_argument("--host", default="localhost", help="service host (default localhost)")
    parser.add_argument("--port", type=_whole_number(1, 65535, "a port"), default=DEFAULT_PORT,
                        help=f"service port (default {DEFAULT_PORT})")
    parser.add_argument("--app", default="zumavo_python", help="application name")
    if several_uids:
        parser.add_argument("--uid", type=_uid_list, action=_AppendUids, metavar="UID[,UID...]",
                            help=f"user id (default 0); several (0,3,7 or --uid again, at most "
                                 f"{MAX_PERFORMERS}) record those performers together, one take each, "
                                 f"on one clock; the take's name then holds {UID_FIELD}. A list that "
                                 "starts with a negative id takes an equals sign: --uid=-7,3")
    else:
        parser.add_argument("--uid", type=_uid, default=0, help="user id")
    parser.add_argument("--library", help="path of the zumavo_ws_sdk library")


def _connect(args, reconnect: bool = False, uid: int | None = None, **options) -> Client:
    return Client(args.host, args.port, app=args.app, uid=args.uid if uid is None else uid,
                  reconnect=reconnect, library=args.library, **options)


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


class _Performer:
    """One user id of a recording: its take's path, its connection, its frames."""

    def __init__(self, uid: int, path: str, several: bool) -> None:
        self.uid, self.path = uid, path
        self.said = f"record: uid {uid}: " if several else "record: "  # its lines on standard error
        self.client: Client | None = None
        self.frames: list = []
        self.failure: BaseException | None = None  # what ended its reading thread, if not its end

    def read(self, deadline: float, stop: threading.Event) -> None:
        """Appends the frames that come until the deadline or `stop`; a lost
        connection ends this performer's recording alone, keeping what came."""
        client, frames = self.client, self.frames
        try:
            while time.monotonic() < deadline and not stop.is_set():
                for frame in client.frames(timeout=0.2):
                    frames.append(frame)
                    if time.monotonic() >= deadline or stop.is_set():
                        break
        except ConnectionLost as lost:
            # One write: the lines of performers' threads never mix.
            sys.stderr.write(f"{self.said}{lost}; keeping what came\n")

    def read_on_a_thread(self, deadline: float, stop: threading.Event) -> threading.Thread:
        def run() -> None:
            try:
                self.read(deadline, stop)
            except BaseException as failure:  # handed to the main thread
                self.failure = failure
        thread = threading.Thread(target=run, name=f"zumavo-record-{self.uid}", daemon=True)
        thread.start()
        return thread


def _record_together(performers: list, seconds: float) -> None:
    """Each performer's frames, read at once (a thread each, or the main
    thread for one), until `seconds` from now or Ctrl+C."""
    deadline, stop = time.monotonic() + seconds, threading.Event()
    if len(performers) == 1:
        performers[0].read(deadline, stop)
        return
    threads = [performer.read_on_a_thread(deadline, stop) for performer in performers]
    interrupted = False
    try:
        for thread in threads:
            while thread.is_alive():
                thread.join(0.05)  # bounded, so that Ctrl+C is handled between waits
    except KeyboardInterrupt:
        interrupted = True
        stop.set()
        for thread in threads:
            thread.join(1.0)  # each sees `stop` within its 0.2 s wait for a frame
    failure = next((p.failure for p in performers if p.failure is not None), None)
    if failure is not None:
        raise failure
    if interrupted:
        raise KeyboardInterrupt


def _open_together(args, performers: list, connections: contextlib.ExitStack) -> None:
    """Opens every performer's connection at once (the library's open that
    does not wait), then waits until all are open: the first take does not
    run ahead by the others' handshakes. A failed one raises its status's
    error, naming its user id."""
    for performer in performers:
        # A recording wants every frame: no lag limit, only the queue's bound (what it skips counted).
        performer.client = connections.enter_context(
            _connect(args, uid=performer.uid, max_lag=None, wait=False))
    deadline = time.monotonic() + OPEN_TOGETHER_BOUND_S
    opening = list(performers)
    while opening:
        for performer in list(opening):
            state = performer.client.state()
            # Open, or already lost after opening (frames() says so when reading).
            if state.connection == Connection.OPEN or state.end_status in _LOSSES:
                opening.remove(performer)
            elif state.connection == Connection.CLOSED:
                raise error_for(state.end_status or Status.E_INTERNAL,
                                f"uid {performer.uid}: open {args.host}:{args.port}",
                                performer.client._lib)
        if opening and time.monotonic() >= deadline:
            raise error_for(Status.E_TIMEOUT, f"uid {opening[0].uid}: open {args.host}:{args.port}",
                            opening[0].client._lib)
        if opening:
            time.sleep(0.005)


def record(args) -> int:
    uids = args.uid or [0]
    several = len(uids) > 1
    if several and UID_FIELD not in args.take:
        raise ValueError(f"several user ids make one take each: the take's name {args.take!r} must "
                         f"hold {UID_FIELD}, e.g. take_{UID_FIELD}.npy")
    performers = [_Performer(uid, args.take.replace(UID_FIELD, str(uid)), several) for uid in uids]
    for performer in performers:
        check_take_destination(performer.path)  # before connecting: not after a whole recording
    with contextlib.ExitStack() as connections:
        if several:
            _open_together(args, performers, connections)
        else:
            # A recording wants every frame: no lag limit, only the queue's bound (what it skips counted).
            performers[0].client = connections.enter_context(_connect(args, max_lag=None, uid=uids[0]))
        try:
            _record_together(performers, args.seconds)
        except KeyboardInterrupt:
            print("record: interrupted; keeping what came", file=sys.stderr)
        skipped = [performer.client.skipped for performer in performers]
    # One clock for every take of the run: from the first frame of any performer.
    origin = min((p.frames[0].arrival for p in performers if p.frames), default=None)
    status = 0
    for performer, skipped_count in zip(performers, skipped):
        frames = performer.frames
        if not frames:
            print(f"{performer.said}no frame arrived; "
                  + (f"{performer.path} not written" if several else "nothing written"), file=sys.stderr)
            status = max(status, 1)
            continue
        try:
            save_take(performer.path, frames, origin=origin)
        except OSError as error:
            print(f"{_program_name()} record: {error}", file=sys.stderr)
            status = 2
            continue
        print(f"recorded {len(frames)} frames over {frames[-1].arrival - frames[0].arrival:.2f} s "
              f"({skipped_count} skipped) to {performer.path}")
    return status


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
    p.add_argument("take", help=f"output file, a .npy structured array; {UID_FIELD} in it stands for "
                                "the user id (needed with several)")
    _connection_options(p, several_uids=True)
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
