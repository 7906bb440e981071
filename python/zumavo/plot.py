"""Pictures of poses: a take's frames side by side, and a live view (matplotlib)."""
from __future__ import annotations

import numpy as np

from .skeleton import BONES, JOINT_NAMES, pose_joints, side_view

# The body's left side in blue, its right in red, the trunk and head in black.
_LEFT, _RIGHT, _CENTRE = "tab:blue", "tab:red", "black"
PANEL_SIZE_INCHES = (2.0, 3.6)
DPI = 100


def _bone_colour(child: int) -> str:
    name = JOINT_NAMES[child]
    return _LEFT if name.startswith("left") else _RIGHT if name.startswith("right") else _CENTRE


def pick_frames(take: np.ndarray, count: int, span_s: float) -> np.ndarray:
    """Indices of `count` frames spread evenly over the take's first `span_s`
    seconds (by arrival time where the take has it, else by index)."""
    if len(take) == 0:
        raise ValueError("the take holds no frames")
    if "arrival_s" in (take.dtype.names or ()):
        times = take["arrival_s"] - take["arrival_s"][0]
        wanted = np.linspace(0.0, min(span_s, times[-1]), count, endpoint=False)
        return np.minimum(np.searchsorted(times, wanted), len(take) - 1)
    return np.linspace(0, len(take) - 1, count).round().astype(int)


# Seen from the walker's left, its left limbs are the near ones: drawn last, on top.
_DRAWING_ORDER = sorted(BONES, key=lambda bone: {_RIGHT: 0, _CENTRE: 1, _LEFT: 2}[_bone_colour(bone[1])])


def draw_pose(axes, profile: np.ndarray) -> list:
    """Draws one side-view skeleton; returns the line artists, one per bone of _DRAWING_ORDER."""
    lines = []
    for parent, child in _DRAWING_ORDER:
        (line,) = axes.plot(profile[[parent, child], 0], profile[[parent, child], 1], "-o",
                            color=_bone_colour(child), markersize=2.5, linewidth=2)
        lines.append(line)
    return lines


def _style(axes, scale: bool = False) -> None:
    """A side view as seen from the walker's left (+x): forward (+z) is to
    the viewer's left, so the forward axis runs right to left. With `scale`,
    the axes are marked in metres."""
    axes.set_xlim(0.6, -0.6)
    axes.set_ylim(-0.05, 1.85)
    axes.set_aspect("equal")
    axes.axhline(0.0, color="0.6", linewidth=1)
    if scale:
        axes.set_xlabel("forward (m), from the pelvis", fontsize=8)
        axes.set_ylabel("height (m)", fontsize=8)
        axes.tick_params(labelsize=7)
    else:
        axes.set_xticks([])
        axes.set_yticks([])


def plot_take(take: np.ndarray, out_path, rest: np.ndarray, count: int = 6,
              span_s: float = 1.2) -> None:
    """Writes a PNG of `count` poses of the take side by side, each seen from
    the walker's left (forward is to the left), over one gait cycle by default."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    indices = pick_frames(take, count, span_s)
    chosen = take[indices]
    positions = pose_joints(chosen, rest)
    width, height = PANEL_SIZE_INCHES
    fig, axes = plt.subplots(1, count, figsize=(width * count, height), dpi=DPI)
    axes = np.atleast_1d(axes)
    t0 = take["arrival_s"][0] if "arrival_s" in (take.dtype.names or ()) else None
    for ax, frame, joints in zip(axes, chosen, positions):
        draw_pose(ax, side_view(joints, frame["root_quat_xyzw"]))
        _style(ax)
        label = f"seq {int(frame['sequence'])}"
        if t0 is not None:
            label = f"t = {frame['arrival_s'] - t0:.2f} s, " + label
        ax.set_title(label, fontsize=8)
    fig.suptitle("walk seen from the walker's left (forward to the left): left limbs blue, right limbs red",
                 fontsize=9)
    fig.subplots_adjust(left=0.01, right=0.99, bottom=0.02, top=0.88, wspace=0.05)
    fig.savefig(out_path, dpi=DPI)
    plt.close(fig)


def live_view(client, rest: np.ndarray, seconds: float | None = None, save: str | None = None,
              interval_s: float = 1 / 30) -> int:
    """Redraws the latest pose as frames come: a side view and the path seen
    from above. Ends when the window closes, after `seconds`, or when the
    stream ends; returns the number of frames shown. `save` writes the last
    picture to a file (works without a display), also when interrupted."""
    import matplotlib.pyplot as plt

    fig, (side, top) = plt.subplots(1, 2, figsize=(8, 4.8))
    _style(side, scale=True)
    side.set_title("from the walker's left (forward to the left)", fontsize=9)
    top.set_xlim(-2.2, 2.2)
    top.set_ylim(-2.2, 2.2)
    top.set_aspect("equal")
    top.set_title("path from above", fontsize=9)
    top.set_xlabel("x (m)", fontsize=8)
    top.set_ylabel("z (m)", fontsize=8)
    top.tick_params(labelsize=7)
    top.invert_yaxis()
    stamp = fig.text(0.01, 0.01, "no frame yet", fontsize=8, family="monospace")
    fig.subplots_adjust(left=0.08, right=0.98, bottom=0.14, top=0.92, wspace=0.3)
    lines = None
    (trail,) = top.plot([], [], "-", color="0.6", linewidth=1)
    (marker,) = top.plot([], [], "o", color=_CENTRE)
    path: list = []
    interactive = plt.get_backend().lower() != "agg"
    if interactive:
        plt.show(block=False)
    try:
        shown = _redraw_until_done(client, rest, fig, side, lines, trail, marker, stamp, path, seconds,
                                   interval_s, interactive)
    finally:
        # Also when interrupted (Ctrl+C): the picture of what was shown.
        if save:
            fig.savefig(save)
        plt.close(fig)
    return shown


def _time_stamp(frame) -> str:
    """The frame's sequence number and the service's time stamp, local time to the millisecond."""
    import datetime

    when = datetime.datetime.fromtimestamp(frame.timestamp_ms / 1000)
    return f"seq {frame.sequence}  {when:%Y-%m-%d %H:%M:%S}.{frame.timestamp_ms % 1000:03d}"


def _redraw_until_done(client, rest, fig, side, lines, trail, marker, stamp, path, seconds, interval_s,
                       interactive) -> int:
    import sys
    import time

    import matplotlib.pyplot as plt

    from .errors import ConnectionLost

    shown = 0
    started = next_draw = time.monotonic()
    latest = None
    while True:
        # Take what has come (at least one frame, or a pause of interval_s), then draw the latest.
        stream = client.frames(timeout=interval_s)
        try:
            for frame in stream:
                latest = frame
                shown += 1
                if time.monotonic() >= next_draw:
                    break
        except ConnectionLost as lost:
            # The client reconnects by itself; the picture stays until frames come again.
            print(f"view: {lost}; reconnecting", file=sys.stderr)
        if stream.ended == "closed":
            break
        next_draw = time.monotonic() + interval_s
        if latest is not None:
            joints = pose_joints(latest.record, rest)[0]
            profile = side_view(joints, latest.root_quat_xyzw)
            if lines is None:
                lines = draw_pose(side, profile)
            else:
                for line, (parent, child) in zip(lines, _DRAWING_ORDER):
                    line.set_data(profile[[parent, child], 0], profile[[parent, child], 1])
            path.append(joints[0, [0, 2]])
            del path[:-600]
            trail.set_data(*np.array(path).T)
            marker.set_data([joints[0, 0]], [joints[0, 2]])
            stamp.set_text(_time_stamp(latest))
        if interactive:
            if not plt.fignum_exists(fig.number):
                break
            plt.pause(0.001)
        if seconds is not None and time.monotonic() - started >= seconds:
            break
    return shown
