// One performer of a live session: a service user id with a library handle
// of its own, opened without waiting and reconnecting by itself (the library's
// attempts and backoff, also before the first connection), and the frame work
// of its callbacks (its FrameForwarder). Several performers run side by side,
// each on its own handle: one that is lost never holds up another.
#pragma once

#include "live/frame_forwarder.hpp"

#include <zumavo/zumavo_ws_sdk.hpp>

#include <atomic>
#include <cstdint>
#include <string>

namespace relay {

class Performer {
public:
    // The forwarder's outputs (each may be null) outlive the performer; index:
    // its place in web's list and in the recording.
    Performer(std::int64_t uid, const Rig& rig, VmcTargets* vmc, web::WebServer* web, TakeRecording* recording,
              std::size_t index, std::chrono::steady_clock::time_point started);
    Performer(const Performer&) = delete;
    Performer& operator=(const Performer&) = delete;

    std::int64_t uid() const noexcept { return uid_; }
    const FrameForwarder& forwarder() const noexcept { return forwarder_; }

    // Starts the first connection and returns at once: 0, or the library's
    // status when it cannot even start (an argument it refuses).
    int open(const std::string& host, std::uint16_t port);
    // Ends the connection or the attempts; no callback runs after it returns.
    void close() noexcept;

    // The handle's state record now. From any thread.
    ZumavoWsSdkState state();
    // Whether a connection has opened since open(). From any thread.
    bool opened() const noexcept { return opened_.load(std::memory_order_acquire); }
    // The status of the first attempt when it failed before any connection
    // opened (the library tries again meanwhile); 0 otherwise.
    int first_failure() const noexcept { return first_failure_.load(std::memory_order_acquire); }
    // Connections lost (ended unexpectedly) since open().
    std::uint64_t losses() const noexcept { return losses_.load(std::memory_order_acquire); }

private:
    // On the library's thread: each change of the connection's state.
    void on_state(const ZumavoWsSdkState& state) noexcept;

    const std::int64_t uid_;
    FrameForwarder forwarder_;
    std::atomic<bool> opened_{false};
    std::atomic<int> first_failure_{0};
    std::atomic<std::uint64_t> losses_{0};
    // Last: destroyed first, so that no callback runs on the members above once they go.
    zumavo::ZumavoWsSdk sdk_;
};

}  // namespace relay
