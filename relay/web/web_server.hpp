// pose_relay's HTTP + WebSocket server for the viewer page (docs/viewer.md),
// on a thread of its own, for one or more performers. Each performer's frame
// callback hands its frames over through that performer's slot (newest wins)
// and one wakeup pending at a time for all performers together: it never
// waits for the server, allocates nothing, and with no browser attached does
// no more than store the frame.
#pragma once

#include "web/latest_frame_slot.hpp"
#include "web/performer_seat.hpp"
#include "web/server_context.hpp"
#include "web/service_state.hpp"
#include "web/viewer_files.hpp"
#include "web/wake_allocator.hpp"
#include "web/web_address.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <zumavo_ws_sdk.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace relay::web {

class WebServer {
public:
    // Binds and listens at once; throws std::runtime_error "cannot listen on
    // HOST:PORT: why" (an address that does not resolve, a port in use), and
    // std::invalid_argument for no performer.
    WebServer(const WebAddress& address, std::size_t max_viewers, const ViewerFiles& files,
              std::vector<PerformerSeat> performers);
    // Stops the thread and drops every connection.
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // "http://127.0.0.1:PORT/", with the port bound. Taken when bound: the
    // acceptor is the server thread's once it runs.
    const std::string& url() const noexcept { return url_; }

    // The benchmark's look at each frame leaving; before start.
    void set_frame_sent_hook(FrameSentHook hook, void* user) noexcept;

    void start();

    // performer: the index into the constructor's list. From that performer's
    // callback thread (one writer per performer; several performers' threads
    // may offer at once).
    void offer(std::size_t performer, const QuatMsg& msg) noexcept;

    // From any thread; the browsers hear of it within a quarter of a second.
    // Throws std::out_of_range for an index past the list.
    void publish_state(std::size_t performer, const ServiceState& state);

    std::size_t performers() const noexcept { return slots_.size(); }

    // Browsers attached now.
    std::size_t viewers() const noexcept { return attached_.load(std::memory_order_relaxed); }

private:
    void accept_next();
    void on_accept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);
    void on_wake();
    void tick();

    // A performer's state as published, and as last handed to the sessions.
    struct PublishedState {
        ServiceState state;              // under state_mutex_
        std::uint64_t version = 0;       // under state_mutex_
        std::uint64_t sent_version = 0;  // server thread
    };

    std::atomic<std::size_t> attached_{0};
    std::vector<LatestFrameSlot> slots_;  // one per performer; never resized
    std::atomic<bool> wake_pending_{false};
    WakeArena wake_arena_;
    std::mutex state_mutex_;
    std::vector<PublishedState> published_;
    int ticks_since_state_ = 0;  // server thread

    // Declared before io_, destroyed after it: the handlers it drops end sessions that use them.
    ServerContext context_;
    boost::asio::io_context io_{1};
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer tick_timer_;
    boost::asio::steady_timer accept_retry_timer_;
    std::string url_;
    std::thread thread_;
};

}  // namespace relay::web
