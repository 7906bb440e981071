// A live session: connect to the service through the library (which
// reconnects by itself), forward every frame until the time limit, a stop
// request or a failed recording, close, and finish the BVH recording.
#pragma once

#include "bvh_recorder.hpp"
#include "frame_forwarder.hpp"
#include "relay_options.hpp"

namespace relay {

// The exit status of a recording that got no frame, so wrote no file.
inline constexpr int no_frame_status = 3;

// The exit status: 0; 1 when the connection cannot be opened (one line
// naming the address and the library's status); 2 when the BVH file cannot
// be written (within stop_poll_interval of the failure); no_frame_status.
int run_live(const RelayOptions& options, FrameForwarder& forwarder, BvhRecorder* bvh);

}  // namespace relay
