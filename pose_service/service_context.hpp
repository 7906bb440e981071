// What every connection shares: the options, the motion, the injected
// messages, the registry and the frame clock. Outlives every connection.
#pragma once

#include "connection_registry.hpp"
#include "frame_clock.hpp"
#include "injected_message.hpp"
#include "motion_generator.hpp"
#include "service_options.hpp"

#include <takes/replay_take.hpp>

#include <chrono>

namespace pose_service {

using takes::ReplayTake;

struct ServiceContext {
    const ServiceOptions& options;
    const MotionGenerator& motion;
    const ReplayTake* take;  // null: the synthetic walk
    const InjectedMessages& injected;
    ConnectionRegistry& registry;
    // The walk is one performance seen by every client: its clock starts with the service.
    std::chrono::steady_clock::time_point motion_start;
    FrameClock& clock;
};

}  // namespace pose_service
