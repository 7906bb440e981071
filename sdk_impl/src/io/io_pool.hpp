// The library's I/O threads, shared by every handle of the process.
//
// A lane is one io_context and the one thread that runs it. A handle's
// connection lives on one lane from its open to the end of its I/O, so its
// handlers, and the callbacks they make, run one at a time and in order on
// that thread, with no strand between the socket and the callback. A new
// connection takes the lane with the fewest connections; a new lane starts
// only while every lane has one and there are fewer lanes than the cap: one
// per core, or ZUMAVO_WS_SDK_IO_THREADS (read once). A lane's thread ends
// when its last connection's I/O has ended, and starts again with the next.
// So pose_client, with one handle, has one I/O thread; a thousand handles on
// eight cores have eight. Name lookups go to one thread for all lanes
// (name_lookup.hpp): the library runs at most the cap plus one threads.
//
// A callback that ends its thread (forced_unwind.hpp) ends only that thread:
// the lane starts another, and the other connections on it go on.
#pragma once

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zumavo_sdk {

struct IoLane;

// A connection's share of a lane: the lane's thread runs while a share is held.
class LaneLease {
public:
    explicit LaneLease(IoLane& lane) noexcept : lane_(lane) {}
    ~LaneLease();
    LaneLease(const LaneLease&) = delete;
    LaneLease& operator=(const LaneLease&) = delete;

    boost::asio::io_context& context() const noexcept;
    // On the lane's thread: where the connection's own code must run.
    bool running_here() const noexcept;

private:
    IoLane& lane_;
};

class IoPool {
public:
    // The process's pool; never destroyed, since a thread may still be
    // finishing a connection's last handler when the process ends.
    static IoPool& instance();

    // A share of the lane with the fewest connections, its thread started if
    // need be. Throws std::system_error when no thread can start.
    std::shared_ptr<LaneLease> lease();

    // On one of the pool's threads (inside a callback, or any handler).
    static bool on_io_thread() noexcept;

    // The most lanes there will be.
    std::size_t lane_cap() const noexcept { return cap_; }
    // Lanes whose thread runs now.
    std::size_t running_threads() const;

private:
    IoPool();
    friend class LaneLease;
    void give_back(IoLane& lane) noexcept;

    const std::size_t cap_;
    struct State;
    std::unique_ptr<State> state_;
};

// A link that has read counts itself, once per window of its thread's loop,
// with a stamp of its own that starts at 0: the lane sees how many
// connections are busy at once (io_pool.cpp, run_gathering).
void count_busy_link(std::uint64_t& link_window) noexcept;

// Names the calling thread where the system keeps thread names (Linux).
void name_this_thread(const char* name) noexcept;

}  // namespace zumavo_sdk
