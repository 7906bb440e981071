// A live session: connect to the service through the library (which
// reconnects by itself), forward every frame until the time limit, a stop
// request or a failed recording, close, and finish the recordings.
#pragma once

#include "files/take_recording.hpp"
#include "live/frame_forwarder.hpp"
#include "relay_options.hpp"
#include "web/web_server.hpp"

namespace relay {

// The exit status: 0; 1 when the connection cannot be opened (one line
// naming the address and the library's status); 2 when a recording cannot
// be written (within stop_poll_interval of the failure); no_frame_status.
// With a web server the first connection is tried again until it opens or
// the run ends (the page says why meanwhile), and the browsers hear of
// every change of the connection's state.
int run_live(const RelayOptions& options, FrameForwarder& forwarder,
             TakeRecording& recording, web::WebServer* web);

}  // namespace relay
