// What the web server's sessions share, all of it on the server's thread:
// the page's files, the hello text, each performer's skeleton text, state and
// newest frame copied out of its slot, the browsers attached, and the limits.
#pragma once

#include "web/latest_frame_slot.hpp"
#include "web/service_state.hpp"
#include "web/viewer_files.hpp"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace relay::web {

class ViewerSession;

// Called as a frame leaves for a browser: how long after the callback stored it. For the benchmark.
using FrameSentHook = void (*)(void* user, std::chrono::steady_clock::duration since_stored) noexcept;

// One performer as the sessions see it.
struct PerformerView {
    std::int64_t uid = 0;
    std::string skeleton_text;
    ServiceState state;              // the latest published, copied in on this thread
    LatestFrameSlot::Copy latest{};  // the newest frame the server has seen
};

struct ServerContext {
    boost::asio::io_context& io;
    const ViewerFiles& files;
    std::size_t max_viewers;
    bool loopback_only = false;  // listening on a loopback address
    std::string hello_text;
    std::span<const LatestFrameSlot> slots;  // one per performer, filled by its frame callback
    std::vector<PerformerView> performers;   // by the same index
    std::vector<ViewerSession*> viewers;     // WebSockets accepted or being accepted
    std::size_t http_connections = 0;
    std::atomic<std::size_t>& attached;  // viewers.size(), for the callback threads
    FrameSentHook frame_sent = nullptr;
    void* frame_sent_user = nullptr;
};

}  // namespace relay::web
