// A live session: connect to the service through the library (which
// reconnects by itself), forward every frame until the time limit or a stop
// request, close, and finish the BVH recording.
#pragma once

#include "bvh_recorder.hpp"
#include "frame_forwarder.hpp"
#include "relay_options.hpp"

namespace relay {

// The exit status: 0, 1 when the connection cannot be opened ("Connection
// failed: STATUS"), 2 when the BVH file cannot be finished.
int run_live(const RelayOptions& options, FrameForwarder& forwarder, BvhRecorder* bvh);

}  // namespace relay
