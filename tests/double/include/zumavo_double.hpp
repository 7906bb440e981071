// Controls of the library's test double: an implementation of the C
// functions that records every call, returns what a test tells it, and
// delivers frames and unexpected closes through the registered callbacks.
//
// A program linked with it (pose_client_double) is steered by environment
// variables instead, read at zumavo_ws_sdk_new:
//   ZUMAVO_DOUBLE_LOG=<file>         every call appended as one line
//   ZUMAVO_DOUBLE_NEW_NULL=1         zumavo_ws_sdk_new returns null
//   ZUMAVO_DOUBLE_OPEN_STATUS=<int>  result of open (default 0)
//   ZUMAVO_DOUBLE_FRAMES=<n>         frames delivered during a successful open,
//                                    from another thread (frame i: see make_frame)
//   ZUMAVO_DOUBLE_CLOSES=<n>         unexpected closes delivered after those frames
//   ZUMAVO_DOUBLE_STREAM=1           after a successful open, frames keep coming
//                                    from another thread until release
//   ZUMAVO_DOUBLE_FOOT_STATUS=<int>  result of calculate_foot_vertex (default 0);
//                                    with 0 and fill 1 the buffer gets make_vertex(1..12)
//   ZUMAVO_DOUBLE_LAST_MSG_STATUS=<int>  result of get_last_msg; by default 0
//                                    with the last delivered frame, or -8 before any
#pragma once

#include <zumavo_ws_sdk.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zumavo_double {

// Frame number i (from 1): trans (i, i/2, -1.25), root quaternion
// (0, 0.70710677, 0, 0.70710677), timestamp 1700000000000 + i.
ZUMAVO_WS_SDK_API QuatMsg make_frame(std::uint64_t i);
// Vertex k: (k, k + 0.5, -k).
ZUMAVO_WS_SDK_API Vec3f make_vertex(int k);

struct FootVertexCall {
    const void* handle = nullptr;
    // In the order the library receives them: left first, right first, left second, right second.
    std::array<std::vector<Vec3f>, 4> lists;
    std::array<std::uint64_t, 4> counts{};
    std::array<bool, 4> null_pointers{};
    std::vector<Vec3f> skeleton_joints;  // 24 points read from the pointer
    std::string coordinate_text;
    std::vector<Vec3f> buffer_in;        // the 12 points as received
    std::int32_t fill_vertices = -1;
};

// Forgets calls and settings, stops any stream. Settings come back to the defaults.
ZUMAVO_WS_SDK_API void reset();
// Every call so far, one text line each, e.g. "open host=h port=1 app=a app_len=1 uid=0".
ZUMAVO_WS_SDK_API std::vector<std::string> calls();
ZUMAVO_WS_SDK_API const void* last_handle();
ZUMAVO_WS_SDK_API void* last_pose_user();
ZUMAVO_WS_SDK_API void* last_close_user();
ZUMAVO_WS_SDK_API void* last_state_user();

ZUMAVO_WS_SDK_API void set_new_returns_null(bool returns_null);
ZUMAVO_WS_SDK_API void set_open_status(int status);
ZUMAVO_WS_SDK_API void set_foot_vertex_result(int status, const std::array<Vec3f, 12>& written);
ZUMAVO_WS_SDK_API std::optional<FootVertexCall> last_foot_vertex_call();

// Deliver through the registered callbacks on the calling thread.
ZUMAVO_WS_SDK_API void deliver_pose(const QuatMsg& msg);
ZUMAVO_WS_SDK_API void deliver_close();
ZUMAVO_WS_SDK_API void deliver_state(const ZumavoWsSdkState& state);
// What get_state reports (by default a zeroed record: closed, no frames).
ZUMAVO_WS_SDK_API void set_state(const ZumavoWsSdkState& state);

// Frames from a thread of the double's until release (or reset); release
// returns only after that thread has stopped, as the real library does.
ZUMAVO_WS_SDK_API void start_stream();
ZUMAVO_WS_SDK_API std::uint64_t streamed_frames();

}  // namespace zumavo_double
