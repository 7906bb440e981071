"""What the viewer tests ask of an open page and read off its screenshots: forward kinematics of a
frame's bytes (the oracle), the page drawing and then paused, a view of one performer, and the
colours at the points the page projects."""
import base64

import numpy as np

BACKGROUND = np.array([0x1d, 0x21, 0x27]) / 255
FLOOR_LINE = np.array([0x4d, 0x55, 0x62]) / 255
DIMMED_OPACITY = 0.3
FOOT_JOINTS = (10, 11)


def colour(text):
    """'#rrggbb' as RGB floats 0..1."""
    return np.array([int(text[k:k + 2], 16) for k in (1, 3, 5)]) / 255


def frame_joints(frame: bytes, rest):
    """The oracle: forward kinematics of a 408-byte frame on the rest skeleton, (24, 3) metres."""
    from zumavo.frames import FRAME_DTYPE
    from zumavo.skeleton import pose_joints
    return pose_joints(np.frombuffer(frame, dtype=FRAME_DTYPE), rest)[0]


def next_refreshes(page, count=2):
    page.evaluate("new Promise((r) => { let n = %d; const f = () => (--n ? requestAnimationFrame(f) : r());"
                  " requestAnimationFrame(f); })" % count)


def drawing(page, performers=1, timeout=15):
    """Waits until the page has received every performer's frames for a second and draws them at a
    steady rate, then pauses it: its snapshot."""
    # Drawing on the CPU (SwiftShader) beside other tests, the page's own rate is not for asserting.
    page.wait_for("window.viewer && viewer.state().relay === 'open' && viewer.state().performers.length === %d"
                  " && viewer.state().performers.every((p) => p.received_fps >= 20 && p.drawn_fps >= 5)"
                  % performers,
                  timeout, f"the page drawing {performers} performer(s)")
    page.evaluate("viewer.pause()")
    # A refresh or two for the pause to hold the frames last drawn.
    next_refreshes(page)
    return page.evaluate("viewer.snapshot()")


def look(page, view, uid):
    """Picks performer uid in the list and presses the view's button (front, side, top, all)."""
    page.evaluate(f"document.getElementById('follow-who').value = '{uid}';"
                  f"document.getElementById('follow-who').dispatchEvent(new Event('change'));"
                  f"document.getElementById('view-{view}').click()")
    next_refreshes(page)


def pixel_at(pixels, scale, at):
    """The pixel at a point the page projected, or None off the picture."""
    x, y = int(round(at["x"] * scale)), int(round(at["y"] * scale))
    if not (0 <= x < pixels.shape[1] and 0 <= y < pixels.shape[0]):
        return None
    return pixels[y, x]


def joint_points(page, uids):
    """{uid: [24 projected points]} as the page says."""
    return {uid: [page.evaluate(f"viewer.project({j}, '{uid}')") for j in range(24)] for uid in uids}


def joint_colour_failures(page, uid, expected, uids, pixels):
    """The joints of uid whose pixel is not `expected`, as texts; a joint that another performer's
    joint overlaps on the page is left out. Also the number of joints checked."""
    scale = pixels.shape[1] / page.evaluate("innerWidth")
    points = joint_points(page, uids)
    others = [p for other in uids if other != uid for p in points[other] if p is not None]
    failures, checked = [], 0
    for j, at in enumerate(points[uid]):
        if any(abs(o["x"] - at["x"]) < 6 and abs(o["y"] - at["y"]) < 6 for o in others):
            continue
        found = pixel_at(pixels, scale, at) if at is not None else None
        checked += 1
        if found is None:
            failures.append(f"joint {j} off screen at {at}")
        elif np.abs(found - expected).max() >= 0.1:
            failures.append(f"joint {j}: {found} at {at}, not {expected}")
    return failures, checked


def floor_point_near(foot):
    """A point of a floor line (a whole metre across x or z, not the axes' own) beside a foot."""
    def line(value):
        k = round(value)
        return k if k != 0 else (1 if value >= 0 else -1)
    x, _, z = foot
    return [(line(x), 0.0, z), (x, 0.0, line(z))]


def shows_floor(pixels, scale, at, reach=3):
    """Whether a pixel within `reach` of the point is at least half way from the background to the
    floor's line colour, and of no other colour."""
    if at is None:
        return False
    x, y = int(round(at["x"] * scale)), int(round(at["y"] * scale))
    window = pixels[max(0, y - reach):y + reach + 1, max(0, x - reach):x + reach + 1].reshape(-1, 3)
    if not len(window):
        return False
    towards = FLOOR_LINE - BACKGROUND
    t = (window - BACKGROUND) @ towards / (towards @ towards)
    off_line = np.abs(window - (BACKGROUND + t[:, None] * towards)).max(axis=1)
    return bool(np.any((t >= 0.5) & (t <= 1.3) & (off_line < 0.06)))


def floor_failures(page, snapshot, pixels, where):
    """The feet without floor beside them in this picture, as texts."""
    scale = pixels.shape[1] / page.evaluate("innerWidth")
    failures = []
    for performer in snapshot["performers"]:
        for foot in FOOT_JOINTS:
            points = floor_point_near(performer["joints"][foot])
            seen = [shows_floor(pixels, scale, page.evaluate("viewer.projectPoint(%f, %f, %f)" % p)) for p in points]
            if not any(seen):
                failures.append(f"{where}: no floor beside performer {performer['uid']}'s foot {foot} at {points}")
    return failures


def decoded(performer):
    return base64.b64decode(performer["frame"])
