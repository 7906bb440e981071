#!/usr/bin/env python3
"""Writes sample_data/avatar_parsed_data.json: a standing adult, in metres.

Frame: y up, the avatar faces +z, its left is +x, the floor is y = 0.
The pelvis stands over the ankles. The 24 joints follow the order in
docs/avatar.md. Each foot entry is a pair of points at one station along
the sole: [inner edge, outer edge].
"""
import json
import math
import pathlib

SKELETON = [
    ("pelvis", (0.000, 0.950, 0.000)),
    ("left_hip", (0.090, 0.880, -0.005)),
    ("right_hip", (-0.090, 0.880, -0.005)),
    ("spine1", (0.000, 1.060, -0.012)),
    ("left_knee", (0.100, 0.500, 0.010)),
    ("right_knee", (-0.100, 0.500, 0.010)),
    ("spine2", (0.000, 1.200, -0.010)),
    ("left_ankle", (0.110, 0.080, 0.000)),
    ("right_ankle", (-0.110, 0.080, 0.000)),
    ("spine3", (0.000, 1.260, 0.000)),
    ("left_foot", (0.125, 0.025, 0.130)),
    ("right_foot", (-0.125, 0.025, 0.130)),
    ("neck", (0.000, 1.500, -0.010)),
    ("left_collar", (0.070, 1.420, -0.010)),
    ("right_collar", (-0.070, 1.420, -0.010)),
    ("head", (0.000, 1.620, 0.020)),
    ("left_shoulder", (0.180, 1.440, -0.020)),
    ("right_shoulder", (-0.180, 1.440, -0.020)),
    ("left_elbow", (0.210, 1.170, -0.040)),
    ("right_elbow", (-0.210, 1.170, -0.040)),
    ("left_wrist", (0.220, 0.920, 0.000)),
    ("right_wrist", (-0.220, 0.920, 0.000)),
    ("left_hand", (0.225, 0.840, 0.010)),
    ("right_hand", (-0.225, 0.840, 0.010)),
]

STATIONS = 22          # point pairs per foot
HEEL_Z = -0.050        # back of the heel, behind the ankle
FOOT_LENGTH = 0.260
TOE_OUT = math.radians(6.0)  # each foot turns outwards by this much
FOOT_AXIS_X = 0.110    # the left foot's long axis, at the heel


def half_widths(t):
    """Inner and outer half-width of the sole at fraction t from the heel."""
    # Outline of an adult sole: narrow heel, waisted arch on the inner side,
    # widest across the ball (t ~ 0.72), rounded toes.
    outer = 0.030 + 0.016 * math.sin(math.pi * min(t / 0.72, 1.0) / 2)
    inner = 0.030 + 0.018 * math.sin(math.pi * min(t / 0.72, 1.0) / 2) - 0.012 * math.sin(math.pi * t) ** 4
    if t > 0.72:  # toes round off
        k = (t - 0.72) / 0.28
        taper = math.sqrt(max(1.0 - k * k, 0.0))
        outer *= 0.35 + 0.65 * taper
        inner *= 0.55 + 0.45 * taper
    return inner, outer


def sole_height(t):
    """The sole curls up a few millimetres at the heel and the toes."""
    return round(0.004 * (1 - t) ** 8 + 0.006 * t ** 10, 4)


def foot(side):
    """Entries for one foot; side is +1 for the left foot, -1 for the right."""
    entries = []
    for i in range(STATIONS):
        t = i / (STATIONS - 1)
        inner, outer = half_widths(t)
        along = t * FOOT_LENGTH
        pair = []
        for lateral in (-inner, outer):  # inner edge first, towards the midline
            # Local (lateral outwards, along forwards), turned outwards by TOE_OUT.
            x = lateral * math.cos(TOE_OUT) + along * math.sin(TOE_OUT)
            z = -lateral * math.sin(TOE_OUT) + along * math.cos(TOE_OUT)
            pair.append([round(side * (FOOT_AXIS_X + x), 4), sole_height(t), round(HEEL_Z + z, 4)])
        entries.append(pair)
    return entries


def main():
    document = {
        "left_foot_vertex": foot(+1),
        "right_foot_vertex": foot(-1),
        "skeleton": [list(p) for _, p in SKELETON],
    }
    lines = ["{"]
    for key in ("left_foot_vertex", "right_foot_vertex", "skeleton"):
        items = [json.dumps(v) for v in document[key]]
        lines.append(f'  "{key}": [')
        lines.extend(f"    {item}," for item in items[:-1])
        lines.append(f"    {items[-1]}")
        lines.append("  ]," if key != "skeleton" else "  ]")
    lines.append("}")
    out = pathlib.Path(__file__).resolve().parent.parent / "sample_data" / "avatar_parsed_data.json"
    out.write_text("\n".join(lines) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
