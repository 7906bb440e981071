"""Run inside Blender: imports binary glTF files with Blender's own importer and writes, as
JSON, where each node's object is in world space at each asked time (seconds on the file's
clock), the scene's frame rate, and each animated object's last key (its frame). JOBS.json: [{"glb": IN, "out": OUT, "times": [...]}, ...].

    blender -b --factory-startup --python blender_gltf_pose.py -- JOBS.json
"""
import json
import math
import sys

import bpy

FPS = 60


def read(glb, out_path, times):
    scene = bpy.context.scene
    for obj in list(bpy.data.objects):  # the factory scene's cube, light and camera
        bpy.data.objects.remove(obj)
    # The importer keys each glTF time t at frame t × the scene's rate (Blender 3.4).
    scene.render.fps, scene.render.fps_base = FPS, 1.0
    result = bpy.ops.import_scene.gltf(filepath=glb)
    if result != {"FINISHED"}:
        raise SystemExit(f"import failed: {result}")
    objects = [obj for obj in scene.objects if obj.type == "EMPTY"]
    # Where time 0 lands: the first key of any of the animated objects.
    first_frames = [min(point.co[0] for curve in obj.animation_data.action.fcurves for point in curve.keyframe_points)
                    for obj in objects if obj.animation_data and obj.animation_data.action]
    start = min(first_frames)
    last_frames = {obj.name: max(point.co[0] for curve in obj.animation_data.action.fcurves
                                 for point in curve.keyframe_points)
                   for obj in objects if obj.animation_data and obj.animation_data.action}
    positions = {obj.name: [] for obj in objects}
    for t in times:
        frame = start + t * FPS
        whole = math.floor(frame)
        scene.frame_set(whole, subframe=frame - whole)
        for obj in objects:
            positions[obj.name].append(list(obj.matrix_world.translation))
    with open(out_path, "w") as out:
        json.dump({"fps": scene.render.fps, "start_frame": start, "last_frames": last_frames,
                   "positions": positions}, out)


def main():
    with open(sys.argv[sys.argv.index("--") + 1]) as jobs:
        for job in json.load(jobs):
            read(job["glb"], job["out"], job["times"])


main()
