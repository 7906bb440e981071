// The HIERARCHY section of a BVH file for the avatar's rest skeleton: our 24
// joints, OFFSETs in centimetres, Z X Y rotation channels, an End Site on
// each leaf that continues its bone by half its length.
#pragma once

#include "rig.hpp"

#include <string>

namespace relay {

std::string bvh_hierarchy(const Rig& rig);

}  // namespace relay
