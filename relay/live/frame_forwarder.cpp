#include "live/frame_forwarder.hpp"

#include "rig/pose_check.hpp"

namespace relay {

void FrameForwarder::forward(const QuatMsg& msg) noexcept {
    // One writer (the library's thread): a plain increment behind a relaxed load and store.
    if (check_frame(msg)) {
        refused_.store(refused_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return;
    }
    if (vmc_ != nullptr) {
        read_frame_pose(msg, pose_);
        make_vmc_pose(rig_, pose_, vmc_pose_);
        const std::chrono::duration<float> since_start = std::chrono::steady_clock::now() - started_;
        const std::size_t datagrams = encoder_.encode(vmc_pose_, since_start.count());
        for (std::size_t i = 0; i < datagrams; ++i) vmc_->send(encoder_.datagram(i));
    }
    // Never waits for a browser.
    if (web_ != nullptr) web_->offer(performer_, msg);
    // After the datagrams: a slow disk never delays the receivers.
    if (recording_ != nullptr) {
        const bool after_loss = lost_.exchange(false, std::memory_order_relaxed);
        recording_->add_frame(performer_, msg, static_cast<double>(msg.timestamp_ms) / 1000.0, after_loss);
    }
    frames_.store(frames_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

}  // namespace relay
