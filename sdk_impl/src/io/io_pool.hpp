// The library's I/O threads, shared by every handle of the process.
//
// An I/O thread is one io_context and the one system thread that runs it. A
// handle's attempts live on one I/O thread from open() until they have ended,
// so their handlers, and the callbacks they make, run one at a time and in
// order there, with no strand between the socket and the callback.
//
// Placement follows the load: new attempts go to a running I/O thread while
// it has room, that is while it spent less than half of the last second
// (Timeouts::busy_window) in its handlers, as it measures itself
// (busy_share.hpp, wake_span.hpp); among those with room, the least busy. A
// new I/O thread starts only when every running one is busy, up to the cap:
// one per two cores (at least one), or ZUMAVO_WS_SDK_IO_THREADS (read once);
// past the cap the least busy takes them. One thread waking for many links'
// frames costs less per frame than many threads waking for a frame or two
// each (docs/performance.md), so light streams share one thread however many
// cores there are. An I/O thread's system thread ends when the last attempts
// on it have ended, and starts again with the next. Name lookups go to one
// thread for all of them (name_lookup.hpp): the library runs at most the cap
// plus one threads.
//
// A callback that ends its system thread (forced_unwind.hpp) ends only that
// one: the I/O thread starts another, and the other attempts on it go on.
#pragma once

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zumavo_sdk {

struct IoThread;

// The one answer to "does this run on that I/O thread": Asio's own, from the
// executor of the io_context that thread runs.
inline bool running_on(const boost::asio::io_context::executor_type& io) noexcept {
    return io.running_in_this_thread();
}

// The one check, at the entry of every member of the I/O side (the handle's,
// its attempts', its link's): code of the I/O side run from another thread
// would race with its own handlers, a fault in the library, stopped where it
// happens. Once the process has begun to end (main returned, or exit()),
// off_io_thread() returns instead: on Windows Asio keeps its answer in a TLS
// slot that its static destructor frees, while an I/O thread may still be
// finishing some attempts' last handlers.
void off_io_thread() noexcept;
inline void expect_io_thread(const boost::asio::io_context::executor_type& io) noexcept {
    if (!running_on(io)) off_io_thread();
}
// Members called once per frame do not check: they are reached only from
// Link::on_read, which does, on the same stack.

// A handle's attempts' share of an I/O thread: its system thread runs while a
// share is held.
class IoThreadShare {
public:
    explicit IoThreadShare(IoThread& thread) noexcept : thread_(thread) {}
    ~IoThreadShare();
    IoThreadShare(const IoThreadShare&) = delete;
    IoThreadShare& operator=(const IoThreadShare&) = delete;

    boost::asio::io_context& context() const noexcept;

private:
    IoThread& thread_;
};

class IoPool {
public:
    // The process's pool; never destroyed, since a thread may still be
    // finishing some attempts' last handler when the process ends.
    static IoPool& instance();

    // A share of the I/O thread placement chooses (above), its system thread
    // started if need be. Throws std::system_error when no thread can start.
    std::shared_ptr<IoThreadShare> share();

    // On one of the pool's I/O threads (inside a callback, or any handler).
    bool on_io_thread() const noexcept;

private:
    IoPool();
    friend class IoThreadShare;
    friend struct IoPoolTesting;
    void give_back(IoThread& thread) noexcept;

    const std::size_t cap_;
    struct State;
    std::unique_ptr<State> state_;
};

// Names the calling thread where the system keeps thread names (Linux).
void name_this_thread(const char* name) noexcept;

}  // namespace zumavo_sdk
