#!/usr/bin/env python3
"""Draws docs/relay_walk.png: a few poses of the synthetic walk from the side, read back from
the binary glTF that pose_relay writes (--gltf), posed by the file's own nodes and keys.

    scripts/render_relay_walk.py BUILD_BIN_DIR [OUT.png]

Starts BUILD_BIN_DIR/pose_service on a free port, records 2 s of it with
BUILD_BIN_DIR/pose_relay --gltf, then composes each joint's world position from the .glb
(node translations, the rotation keys, the pelvis's translation keys) at six key times over
the first 1.2 s (one gait cycle) and draws them as `python -m zumavo plot` draws a take.
Needs numpy and matplotlib.
"""
import json
import pathlib
import struct
import subprocess
import sys
import tempfile

import numpy as np

SOURCE = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(SOURCE / "python"))
sys.path.insert(0, str(SOURCE / "tests" / "support"))

from zumavo.plot import DPI, PANEL_SIZE_INCHES, _style, draw_pose  # noqa: E402
from zumavo.skeleton import quat_to_matrix, side_view  # noqa: E402
from pose_service_process import PoseService  # noqa: E402


def read_glb(path):
    data = pathlib.Path(path).read_bytes()
    magic, version, length = struct.unpack_from("<4sII", data, 0)
    assert magic == b"glTF" and version == 2 and length == len(data)
    json_length, _ = struct.unpack_from("<II", data, 12)
    gltf = json.loads(data[20:20 + json_length])
    bin_at = 20 + json_length
    bin_length, _ = struct.unpack_from("<II", data, bin_at)
    return gltf, data[bin_at + 8:bin_at + 8 + bin_length]


def accessor(gltf, binary, index):
    a = gltf["accessors"][index]
    view = gltf["bufferViews"][a["bufferView"]]
    width = {"SCALAR": 1, "VEC3": 3, "VEC4": 4}[a["type"]]
    values = np.frombuffer(binary, np.float32, a["count"] * width, view["byteOffset"])
    return values.reshape(a["count"], width) if width > 1 else values


def pose_at_key(gltf, binary, key):
    """World positions (nodes, 3) and the root's rotation at key `key`, composed down the nodes."""
    nodes = gltf["nodes"]
    local_t = [np.array(n["translation"], np.float64) for n in nodes]
    local_q = [np.array([0, 0, 0, 1.0]) for _ in nodes]
    animation = gltf["animations"][0]
    for channel in animation["channels"]:
        values = accessor(gltf, binary, animation["samplers"][channel["sampler"]]["output"])[key]
        target = channel["target"]
        if target["path"] == "rotation":
            local_q[target["node"]] = values.astype(np.float64)
        else:
            local_t[target["node"]] = values.astype(np.float64)
    positions = np.zeros((len(nodes), 3))
    world = [None] * len(nodes)

    def visit(j, parent_rotation, parent_position):
        world[j] = parent_rotation @ quat_to_matrix(local_q[j])
        positions[j] = parent_position + parent_rotation @ local_t[j]
        for child in nodes[j].get("children", []):
            visit(child, world[j], positions[j])

    visit(gltf["scenes"][0]["nodes"][0], np.eye(3), np.zeros(3))
    return positions, local_q[0]


def main():
    bin_dir = pathlib.Path(sys.argv[1])
    out = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else SOURCE / "docs" / "relay_walk.png"
    with tempfile.TemporaryDirectory() as folder:
        glb = pathlib.Path(folder) / "walk.glb"
        service = PoseService(bin_dir / "pose_service", max_seconds=30)
        try:
            subprocess.run([bin_dir / "pose_relay", "--host", "127.0.0.1", "--port", str(service.port), "--gltf",
                            glb, "--seconds", "2"], check=True)
        finally:
            service.stop()
        gltf, binary = read_glb(glb)
    animation = gltf["animations"][0]
    times = accessor(gltf, binary, animation["samplers"][0]["input"])
    keys = [int(np.argmin(np.abs(times - t))) for t in np.linspace(0, 1.2, 6, endpoint=False)]

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    width, height = PANEL_SIZE_INCHES
    fig, axes = plt.subplots(1, len(keys), figsize=(width * len(keys), height), dpi=DPI)
    for ax, key in zip(axes, keys):
        positions, root = pose_at_key(gltf, binary, key)
        draw_pose(ax, side_view(positions, root))
        _style(ax)
        ax.set_title(f"t = {times[key]:.2f} s", fontsize=8)
    fig.suptitle("pose_relay --gltf, read back: the walk from the walker's left (forward to the left)",
                 fontsize=9)
    fig.subplots_adjust(left=0.01, right=0.99, bottom=0.02, top=0.88, wspace=0.05)
    fig.savefig(out, dpi=DPI)
    plt.close(fig)
    print(f"wrote {out}")


if __name__ == "__main__":
    main()
