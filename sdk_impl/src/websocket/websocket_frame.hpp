// The WebSocket frame vocabulary under the names the library's code uses:
// the protocol's own (wire/websocket_frame.hpp), shared with pose_service.
#pragma once

#include <wire/websocket_frame.hpp>

namespace zumavo_sdk {

using wire::close_code_normal;
using wire::FrameOpcode;
using wire::max_control_payload;

}  // namespace zumavo_sdk
