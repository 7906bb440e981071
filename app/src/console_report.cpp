/*
 * Prints sampled pose frames to standard output and the connection-loss notice to standard error.
 * A shared atomic counter decides which frames are printed, and each message is flushed at once so
 * that it shows even when the output is a pipe.
 */
#include "app/console_report.hpp"

#include <iostream>

namespace app {

std::atomic<std::uint32_t> pose_frame_counter{0};

namespace {
constexpr std::uint32_t frames_per_line = 60;
}

void report_pose_frame(const QuatMsg* msg, zumavo::ZumavoWsSdk* /*sdk*/) {
    // The value before the increment decides, so the first frame is printed.
    const std::uint32_t seen = pose_frame_counter.fetch_add(1, std::memory_order_relaxed);
    // Counts 0, 60 and 120 pass, so frames 1, 61 and 121 are printed; the others return before
    // touching the message.
    if (seen % frames_per_line != 0) return;

    std::cout << "pose trans=[" << msg->trans[0] << ", " << msg->trans[1] << ", " << msg->trans[2]
              << "] root_quat_xyzw=[" << msg->root_quat_xyzw[0] << ", " << msg->root_quat_xyzw[1]
              << ", " << msg->root_quat_xyzw[2] << ", " << msg->root_quat_xyzw[3]
              << "] timestamp_ms=" << msg->timestamp_ms << '\n'
              << std::flush;
}

void report_connection_closed(zumavo::ZumavoWsSdk* /*sdk*/) {
    std::cerr << "Connection closed unexpectedly" << '\n' << std::flush;
}

}  // namespace app
