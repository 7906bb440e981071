// A live session: every performer's connection started at once through the
// library (which tries again and reconnects by itself), every frame forwarded
// until the time limit, a stop request or a failed recording, every handle
// closed, and the recordings finished.
#pragma once

#include "files/take_recording.hpp"
#include "live/performer.hpp"
#include "relay_options.hpp"
#include "web/web_server.hpp"

#include <memory>
#include <span>

namespace relay {

// The exit status: 0; 1 when a connection cannot be opened (one line naming
// the address, the performer when there are several, and the library's
// status); 2 when a recording cannot be written (within stop_poll_interval of
// the failure); no_frame_status. Without a web server the run starts once
// every performer is connected, and a first attempt that fails ends it. With
// one, each performer keeps trying until it connects or the run ends (the
// page says why meanwhile), and the browsers hear of every change of each
// performer's state.
int run_live(const RelayOptions& options, std::span<const std::unique_ptr<Performer>> performers,
             TakeRecording& recording, web::WebServer* web);

}  // namespace relay
