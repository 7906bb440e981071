// What the listener and every HandshakeSession share on the front thread: the
// options, the registry of connections still in the upgrade, and the way to
// the streams thread. Outlives every connection.
#pragma once

#include "connection_registry.hpp"
#include "front/stream_handover.hpp"
#include "service_options.hpp"
#include "service_threads.hpp"

namespace pose_service {

struct FrontContext {
    const ServiceOptions& options;
    ConnectionRegistry& handshakes;
    StreamHandover& handover;
    ServiceThreads& threads;
};

}  // namespace pose_service
