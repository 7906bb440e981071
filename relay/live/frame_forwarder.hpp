// The relay's work for one frame: check and read its pose, send it to every
// VMC receiver, hand it to the browsers' server, add it to every recording
// (BVH, glTF, VRMA). Runs on the library's callback thread; allocates nothing.
#pragma once

#include "files/frame_recorder.hpp"
#include "rig/pose.hpp"
#include "rig/rig.hpp"
#include "vmc/vmc_encoder.hpp"
#include "vmc/vmc_pose.hpp"
#include "vmc/vmc_targets.hpp"
#include "web/web_server.hpp"

#include <zumavo_ws_sdk.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace relay {

class FrameForwarder {
public:
    // vmc (this performer's receivers) and web may be null, recordings empty;
    // all outlive the forwarder. seat: this performer's index in web's list.
    // started: the moment /VMC/Ext/T counts from.
    FrameForwarder(const Rig& rig, VmcTargets* vmc, web::WebServer* web, std::size_t seat,
                   std::span<FrameRecorder* const> recordings, std::chrono::steady_clock::time_point started) noexcept
        : rig_(rig), vmc_(vmc), web_(web), seat_(seat), recordings_(recordings), started_(started) {}

    // A frame with numbers that are not finite or a quaternion of zero length
    // is refused (sent nowhere, not recorded, counted). The recordings' time is the service's: timestamp_ms.
    void forward(const QuatMsg& msg) noexcept;

    // The connection ended unexpectedly; the library makes it again. From any thread.
    void connection_lost() noexcept { lost_.store(true, std::memory_order_relaxed); }

    std::uint64_t frames() const noexcept { return frames_.load(std::memory_order_relaxed); }
    std::uint64_t refused() const noexcept { return refused_.load(std::memory_order_relaxed); }

private:
    const Rig& rig_;
    VmcTargets* vmc_;
    web::WebServer* web_;
    const std::size_t seat_;
    std::span<FrameRecorder* const> recordings_;
    const std::chrono::steady_clock::time_point started_;
    FramePose pose_;
    VmcPose vmc_pose_;
    VmcEncoder encoder_;
    std::atomic<bool> lost_{false};
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<std::uint64_t> refused_{0};
};

}  // namespace relay
