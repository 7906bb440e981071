// One library handle: its callbacks, its connection and the I/O thread that serves it.
#pragma once

#include "endpoint.hpp"
#include "last_frame_slot.hpp"
#include "link.hpp"
#include "reconnect_backoff.hpp"

#include <zumavo_ws_sdk.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zumavo_sdk {

// Threads: the caller's threads call the public functions (serialised by a
// mutex); the I/O thread, started by open() and ended by close(), release() or
// a drop without reconnection, runs the connection and every callback.
// Public functions called from inside a callback (on the I/O thread) never
// wait for that thread: see close(), release(), open() and send_text().
class Session final : private LinkEvents {
public:
    Session(CoordinateSpaceType coordinate_space, bool reconnect);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void set_pose_callback(void* user, PoseMsgFn callback) noexcept;
    void set_close_callback(void* user, ExceptionCloseFn callback) noexcept;

    // Connects and completes the handshake; a status. From a callback:
    // ZUMAVO_WS_SDK_E_NOT_SUPPORTED, since it would have to wait for its own thread.
    int open(Endpoint endpoint);

    // Closing handshake, then the I/O thread ends; 0, or E_NOT_OPEN when not
    // open. From a callback it starts the closing handshake and returns at
    // once; no further callback runs and the thread ends by itself.
    int close();

    // 0 and a copy of the latest frame, or E_NO_FRAME.
    int last_frame(QuatMsg& out) const noexcept;

    // Sends one text message on the open connection: 0, E_NOT_OPEN, or E_SEND
    // when it cannot be written within send_timeout (also while reconnecting).
    // From a callback the message is only handed to the connection.
    int send_text(std::string text);

    // Open: connected, or reconnecting after a drop, and not closed since.
    bool is_open() const noexcept;

    // Drops the connection without a closing handshake and frees the session.
    // From one of its own callbacks the free waits until the callback has
    // returned and the I/O thread has ended; that must be the last use of the
    // handle by any thread.
    static void release(Session* session) noexcept;

private:
    enum class State { idle, connecting, connected, reconnecting, ended };

    struct PoseCallback {
        PoseMsgFn function = nullptr;
        void* user = nullptr;
    };
    struct CloseCallback {
        ExceptionCloseFn function = nullptr;
        void* user = nullptr;
    };

    bool on_io_thread() const noexcept;
    void run_io(std::promise<void> done, std::future<void> may_start);
    void stop_thread(std::chrono::milliseconds grace) noexcept;
    int close_from_callback() noexcept;

    // On the I/O thread.
    void start_attempt();
    void schedule_reconnect();
    void begin_close();
    void report_open_result(int status);
    void on_link_open(Link& link) override;
    void on_link_failed(Link& link, int status) override;
    void on_message(Link& link, bool binary, std::span<const std::byte> bytes) override;
    void on_link_lost(Link& link) override;
    void on_link_closed(Link& link) override;

    const CoordinateSpaceType coordinate_space_;  // only the service's own frame (0) is defined
    const bool reconnect_;

    std::mutex api_mutex_;  // one public operation at a time from the caller's threads

    mutable std::mutex callbacks_mutex_;  // held only to copy a pair, never during a call
    PoseCallback pose_callback_;
    CloseCallback close_callback_;

    LastFrameSlot last_frame_;
    std::atomic<State> state_{State::idle};
    std::atomic<bool> stop_requested_{false};     // close or release asked: no more callbacks
    std::atomic<bool> release_when_done_{false};  // release came from a callback
    std::atomic<std::thread::id> io_thread_id_{};
    std::atomic<std::uint64_t> ignored_messages_{0};

    // Set up by open() before the I/O thread starts, then used only on that
    // thread until it has been joined.
    std::unique_ptr<boost::asio::io_context> io_;
    std::optional<boost::asio::steady_timer> reconnect_timer_;
    std::shared_ptr<Link> link_;
    Endpoint endpoint_;
    ReconnectBackoff backoff_;
    std::promise<int> open_result_;
    bool open_reported_ = false;

    std::future<void> thread_done_;
    std::thread io_thread_;
};

}  // namespace zumavo_sdk
