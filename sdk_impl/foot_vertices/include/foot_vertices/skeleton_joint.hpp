// The skeleton joints, in the order the avatar data file lists them: wire's table.
#pragma once

#include "wire/skeleton.hpp"

namespace foot_vertices {

using SkeletonJoint = wire::Joint;
using wire::index_of;

}  // namespace foot_vertices
