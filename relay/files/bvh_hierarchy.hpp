// The HIERARCHY section of a BVH file for the skeleton: its 24 joints by its
// names, OFFSETs between its rest points in centimetres, Z X Y rotation
// channels, an End Site on each leaf that continues its bone by half its length.
#pragma once

#include "files/bvh_skeleton.hpp"

#include <string>

namespace relay {

std::string bvh_hierarchy(const BvhSkeleton& skeleton);

}  // namespace relay
