#!/usr/bin/env python3
"""Draws docs/relay_performers.png: Blender's import of one .glb that pose_relay recorded from two
performers, rendered by Blender itself (the workbench engine, in background mode).

    scripts/render_relay_performers.py BUILD_BIN_DIR [OUT.png]

Starts BUILD_BIN_DIR/pose_service on a free port, records 3 s of uids 0 and 3 with
BUILD_BIN_DIR/pose_relay --uid 0,3 --gltf, then runs this same file inside `blender -b`: it
imports the .glb with Blender's glTF importer (each performer a tree of empties, uid0_… and
uid3_…), and at three moments of the take draws a tube along every bone from where Blender puts
the empties, each performer in a colour of its own, the earlier moments paler, and renders it.
Needs blender (3.x, with its glTF importer).
"""
import math
import pathlib
import subprocess
import sys
import tempfile

MOMENTS_S = [0.4, 1.4, 2.4]
UIDS = [0, 3]
COLOURS = {0: (0.16, 0.42, 0.85), 3: (0.92, 0.45, 0.12)}


def record_and_render(bin_dir, out):
    source = pathlib.Path(__file__).resolve().parents[1]
    sys.path.insert(0, str(source / "tests" / "support"))
    from pose_service_process import PoseService

    with tempfile.TemporaryDirectory() as folder:
        glb = pathlib.Path(folder) / "performers.glb"
        service = PoseService(bin_dir / "pose_service", max_seconds=30)
        try:
            subprocess.run([bin_dir / "pose_relay", "--host", "127.0.0.1", "--port", str(service.port),
                            "--uid", ",".join(map(str, UIDS)), "--gltf", glb, "--seconds", "3"], check=True)
        finally:
            service.stop()
        subprocess.run(["blender", "-b", "--factory-startup", "--python", __file__, "--", str(glb), str(out)],
                       check=True, stdout=subprocess.DEVNULL)
    print(f"wrote {out}")


def render_in_blender(glb, out):
    import bpy
    from mathutils import Vector

    scene = bpy.context.scene
    for obj in list(bpy.data.objects):  # the factory scene's cube, light and camera
        bpy.data.objects.remove(obj)
    scene.render.fps, scene.render.fps_base = 60, 1.0  # the importer keys time t at frame t × the rate
    if bpy.ops.import_scene.gltf(filepath=glb) != {"FINISHED"}:
        raise SystemExit("import failed")
    joints = {obj.name: obj for obj in scene.objects if obj.type == "EMPTY"}

    points = []
    for m, moment in enumerate(MOMENTS_S):
        frame = moment * scene.render.fps
        scene.frame_set(int(frame), subframe=frame - int(frame))
        for uid in UIDS:
            prefix = f"uid{uid}_"
            curve = bpy.data.curves.new(f"{prefix}bones_{m}", "CURVE")
            curve.dimensions, curve.bevel_depth, curve.bevel_resolution = "3D", 0.018, 3
            for name, joint in joints.items():
                if not name.startswith(prefix) or joint.parent is None:
                    continue
                spline = curve.splines.new("POLY")
                spline.points.add(1)
                for point, at in zip(spline.points, (joint.parent.matrix_world.translation,
                                                     joint.matrix_world.translation)):
                    point.co = (*at, 1.0)
                    points.append(at.copy())
            bones = bpy.data.objects.new(curve.name, curve)
            paler = 0.55 * (len(MOMENTS_S) - 1 - m) / (len(MOMENTS_S) - 1)
            bones.color = (*[c + (1 - c) * paler for c in COLOURS[uid]], 1.0)
            scene.collection.objects.link(bones)
        if m == len(MOMENTS_S) - 1:
            for uid in UIDS:
                head = joints[f"uid{uid}_head"].matrix_world.translation
                text = bpy.data.curves.new(f"label_{uid}", "FONT")
                text.body, text.size, text.align_x = f"uid {uid}", 0.22, "CENTER"
                label = bpy.data.objects.new(text.name, text)
                label.location = head + Vector((0, 0, 0.18))
                label.rotation_euler = (math.radians(90), 0, 0)
                label.color = (*COLOURS[uid], 1.0)
                scene.collection.objects.link(label)

    low = Vector([min(p[i] for p in points) for i in range(3)])
    high = Vector([max(p[i] for p in points) for i in range(3)])
    centre = (low + high) / 2
    bpy.ops.mesh.primitive_plane_add(size=2 * max(high.x - low.x, high.y - low.y) + 4,
                                     location=(centre.x, centre.y, 0))
    bpy.context.object.color = (0.82, 0.82, 0.80, 1.0)

    camera = bpy.data.objects.new("camera", bpy.data.cameras.new("camera"))
    scene.collection.objects.link(camera)
    reach = max((high - low).length, 2.0)
    camera.location = centre + Vector((0.3 * reach, -2.1 * reach, 1.3 * reach))
    camera.rotation_euler = (centre - camera.location).to_track_quat("-Z", "Y").to_euler()
    for label in (obj for obj in scene.objects if obj.type == "FONT"):
        label.rotation_euler = (camera.location - label.location).to_track_quat("Z", "Y").to_euler()
    scene.camera = camera

    scene.render.engine = "BLENDER_WORKBENCH"
    shading = scene.display.shading
    shading.light, shading.color_type, shading.show_shadows = "STUDIO", "OBJECT", True
    scene.render.resolution_x, scene.render.resolution_y = 1200, 560
    scene.render.filepath = out
    bpy.ops.render.render(write_still=True)


if __name__ == "__main__":
    if "--" in sys.argv:  # inside Blender
        glb_path, out_path = sys.argv[sys.argv.index("--") + 1:]
        render_in_blender(glb_path, out_path)
    else:
        root = pathlib.Path(__file__).resolve().parents[1]
        record_and_render(pathlib.Path(sys.argv[1]),
                          pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else root / "docs" / "relay_performers.png")
