// The console callbacks: sampled pose lines and unexpected-close lines.
#pragma once

#include <zumavo/zumavo_ws_sdk.hpp>

#include <atomic>
#include <cstdint>

namespace app {

// Frames seen by report_pose_frame since the process started (modulo 2^32).
// Atomic, so that the sampling stays exact even if frames were ever
// delivered from more than one thread.
extern std::atomic<std::uint32_t> pose_frame_counter;

// Prints the 1st frame and every 60th after it:
// "pose trans=[x, y, z] root_quat_xyzw=[x, y, z, w] timestamp_ms=T".
void report_pose_frame(const QuatMsg* msg, zumavo::ZumavoWsSdk* sdk);

// Prints "Connection closed unexpectedly" on standard error.
void report_connection_closed(zumavo::ZumavoWsSdk* sdk);

}  // namespace app
