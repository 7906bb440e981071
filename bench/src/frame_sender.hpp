// The in-process sender: listens on 127.0.0.1 (ephemeral port), accepts one
// connection, optionally answers the WebSocket upgrade with Beast, then writes
// pre-framed pose frames straight to the socket (TCP_NODELAY) from its own
// thread, pinned to the sender core.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace bench {

enum class SenderHandshake { none, websocket };

class FrameSender {
public:
    // Throws std::runtime_error when it cannot listen.
    explicit FrameSender(SenderHandshake handshake);
    ~FrameSender();
    FrameSender(const FrameSender&) = delete;
    FrameSender& operator=(const FrameSender&) = delete;

    std::uint16_t port() const noexcept { return port_; }

    // Saturation: batches of many frames, written back to back until stop().
    void start_flood();

    // frames frames, frame k due at start + k / rate_hz, each written alone
    // and stamped with its scheduled and actual write times.
    void start_paced(double rate_hz, std::uint32_t frames);

    // Stops writing and closes the connection; the receiver then sees the
    // stream end. Joins the sender thread.
    void stop() noexcept;

    // The sender thread's CPU clock; valid between start and stop.
    clockid_t cpu_clock() const noexcept { return cpu_clock_.load(); }
    bool connected() const noexcept { return connected_.load(); }
    // Why the sender gave up, when it did ("" otherwise); read after stop().
    const std::string& error() const noexcept { return error_; }

private:
    template <typename WriteLoop>
    void start(WriteLoop loop);
    bool accept_connection();
    bool websocket_accept();
    void flood();
    void paced(double rate_hz, std::uint32_t frames);

    const SenderHandshake handshake_;
    int listen_fd_ = -1;
    std::atomic<int> conn_fd_{-1};
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> connected_{false};
    std::atomic<clockid_t> cpu_clock_{CLOCK_THREAD_CPUTIME_ID};
    std::string error_;
    std::thread thread_;
};

}  // namespace bench
