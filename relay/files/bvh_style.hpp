// How a BVH file names its joints and which rest pose its HIERARCHY holds.
// Retargeting tools (Blender add-ons, Unreal's IK retargeter, MotionBuilder)
// look for Mixamo-style or VRM names and a T-pose rest; the relay's own
// names and the avatar's rest (arms down) stay the default. Only the choice:
// the command line takes it without the rig's maths (bvh_skeleton.hpp).
#pragma once

namespace relay {

enum class BvhNames { ours, mixamo, vrm };
enum class BvhRest { ours, tpose };

struct BvhStyle {
    BvhNames names = BvhNames::ours;
    BvhRest rest = BvhRest::ours;
};

}  // namespace relay
