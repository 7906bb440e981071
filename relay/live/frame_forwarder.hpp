// The relay's work for one frame: check and read its pose, send it to every
// VMC receiver, hand it to the browsers' server, add it to every recording
// (BVH, glTF, VRMA). Runs on the library's callback thread; allocates nothing.
#pragma once

#include "files/take_recording.hpp"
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

namespace relay {

class FrameForwarder {
public:
    // vmc (this performer's receivers), web and recording may be null; all
    // outlive the forwarder. performer: whose frames these are, its index in
    // web's list and in the recording. started: the moment /VMC/Ext/T counts from.
    FrameForwarder(const Rig& rig, VmcTargets* vmc, web::WebServer* web, TakeRecording* recording,
                   std::size_t performer, std::chrono::steady_clock::time_point started) noexcept
        : rig_(rig), vmc_(vmc), web_(web), recording_(recording), performer_(performer), started_(started) {}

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
    TakeRecording* recording_;
    std::size_t performer_;
    const std::chrono::steady_clock::time_point started_;
    FramePose pose_;
    VmcPose vmc_pose_;
    VmcEncoder encoder_;
    std::atomic<bool> lost_{false};
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<std::uint64_t> refused_{0};
};

}  // namespace relay
