// What every connection shares: the options, the motion, the injected
// messages, the registries, the frame clock and the way from the front thread
// to the streams thread. Outlives every connection.
#pragma once

#include "connection_registry.hpp"
#include "frame_clock.hpp"
#include "injected_message.hpp"
#include "motion_generator.hpp"
#include "service_options.hpp"
#include "stream_handover.hpp"

#include <takes/replay_take.hpp>

#include <chrono>

namespace pose_service {

using takes::ReplayTake;

struct ServiceContext {
    const ServiceOptions& options;
    const MotionGenerator& motion;
    const ReplayTake* take;  // null: the synthetic walk
    const InjectedMessages& injected;
    ConnectionRegistry& registry;    // the PoseSessions, on the streams thread
    ConnectionRegistry& handshakes;  // the HandshakeSessions, on the front thread
    // The walk is one performance seen by every client: its clock starts with the service.
    std::chrono::steady_clock::time_point motion_start;
    FrameClock& clock;
    StreamHandover& handover;
};

}  // namespace pose_service
