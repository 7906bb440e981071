// What every PoseSession shares on the streams thread: the options, the
// performance, the injected messages, the registry of sessions and the frame
// clock. Outlives every session.
#pragma once

#include "connection_registry.hpp"
#include "injected_message.hpp"
#include "motion/performance.hpp"
#include "service_options.hpp"
#include "service_threads.hpp"
#include "streams/frame_clock.hpp"

namespace pose_service {

struct StreamsContext {
    const ServiceOptions& options;
    const Performance& performance;
    const InjectedMessages& injected;
    ConnectionRegistry& sessions;
    FrameClock& clock;
    ServiceThreads& threads;
};

}  // namespace pose_service
