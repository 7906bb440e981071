/*
 * Turns each incoming frame into a pose and, for the outputs that are set, into VMC datagrams and
 * a BVH frame.
 */
#include "frame_forwarder.hpp"

namespace relay {

void FrameForwarder::forward(const QuatMsg& msg) noexcept {
    read_frame_pose(msg, pose_);
    if (vmc_ != nullptr) {
        make_vmc_pose(rig_, pose_, vmc_pose_);
        const std::chrono::duration<float> since_start = std::chrono::steady_clock::now() - started_;
        const std::size_t datagrams = encoder_.encode(vmc_pose_, since_start.count());
        for (std::size_t i = 0; i < datagrams; ++i) vmc_->send(encoder_.datagram(i));
    }
    // After the datagrams: a slow disk never delays the receivers.
    if (bvh_ != nullptr) bvh_->add_frame(pose_, static_cast<double>(msg.timestamp_ms) / 1000.0);
    // A load and a store rather than one atomic addition: the count is exact only while a single
    // thread calls forward.
    frames_.store(frames_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

}  // namespace relay
