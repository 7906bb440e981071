"""Run inside Blender: imports BVH files with Blender's own importer and writes, as JSON,
what Blender made of each: each bone's parent and rotation mode, its head and tail at
rest, its head in world space at every frame, and the scene's frame rate.

    blender -b --factory-startup --python blender_bvh_pose.py -- IN.bvh OUT.json [IN OUT]...
"""
import builtins
import json
import sys

import bpy
import io_anim_bvh.import_bvh as import_bvh


def _open_without_universal_newlines(file, mode="r", *args, **kwargs):
    # Blender 3.4's importer opens with mode 'rU', which Python 3.11 refuses.
    return builtins.open(file, mode.replace("U", ""), *args, **kwargs)


import_bvh.open = _open_without_universal_newlines


def read(bvh_path, out_path):
    # Our files are y up, forward -z, in centimetres: Blender turns them z up, metres.
    result = bpy.ops.import_anim.bvh(filepath=bvh_path, global_scale=0.01, axis_forward="-Z",
                                     axis_up="Y", rotate_mode="NATIVE", frame_start=1,
                                     update_scene_fps=True, update_scene_duration=True)
    if result != {"FINISHED"}:
        raise SystemExit(f"import failed: {result}")
    armature = bpy.context.view_layer.objects.active  # the importer's new armature
    first, last = armature.animation_data.action.frame_range
    world = armature.matrix_world
    scene = bpy.context.scene
    bones = {}
    for bone in armature.data.bones:
        bones[bone.name] = {
            "parent": bone.parent.name if bone.parent else None,
            "rest_head": list(world @ bone.head_local),
            "rest_tail": list(world @ bone.tail_local),
            "rotation_mode": armature.pose.bones[bone.name].rotation_mode,
            "heads": [],
        }
    for frame in range(int(first), int(last) + 1):
        scene.frame_set(frame)
        for pose_bone in armature.pose.bones:
            bones[pose_bone.name]["heads"].append(list(world @ pose_bone.head))
    with open(out_path, "w") as out:
        json.dump({"fps": scene.render.fps, "fps_base": scene.render.fps_base, "bones": bones}, out)


if __name__ == "__main__":
    arguments = sys.argv[sys.argv.index("--") + 1:]
    for bvh, out in zip(arguments[::2], arguments[1::2]):
        read(bvh, out)
