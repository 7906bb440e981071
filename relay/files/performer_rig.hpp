// A performer of a take: the service's user id whose frames it is, and the
// rig they are posed on.
#pragma once

#include "rig/rig.hpp"

#include <cstdint>

namespace relay {

struct PerformerRig {
    std::int64_t uid = 0;
    const Rig* rig = nullptr;
};

}  // namespace relay
