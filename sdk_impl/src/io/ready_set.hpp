// Linux: one I/O thread's open sockets in an edge-triggered epoll set, which
// the thread's context waits on as one descriptor. One wake of the thread
// serves every link that became ready, and a link reads its socket until a
// read comes back short (ready_set_transport.hpp), so a frame costs one recv
// and nothing more. Through Asio's own reactor each frame cost a second recv
// that found nothing: Asio tries a read before it waits, and a plain wait for
// readiness re-arms the descriptor with an epoll_ctl instead.
//
// Everything here runs on the I/O thread of the context (io_pool.hpp).
#pragma once

#if defined(__linux__)

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zumavo_sdk {

// What a socket in the set is told when it becomes ready.
class ReadyMember {
public:
    // events: the epoll events (EPOLLIN, EPOLLOUT, EPOLLERR, ...) since the last call.
    virtual void on_ready(std::uint32_t events) = 0;

protected:
    ~ReadyMember() = default;
};

class ReadySet final : public boost::asio::execution_context::service {
public:
    // The context's one set: boost::asio::use_service<ReadySet>(io).
    static inline boost::asio::execution_context::id id;
    explicit ReadySet(boost::asio::io_context& io);

    // A member's place in the set. A place given up is never confused with
    // the next one made there, so an event that was read before a removal
    // reaches nobody.
    using Ticket = std::uint64_t;

    // Watches fd for reading and writing, edge-triggered, and tells member
    // until remove(ticket). Throws boost::system::system_error.
    Ticket add(int fd, ReadyMember& member);
    void remove(Ticket ticket, int fd) noexcept;

private:
    struct Place {
        ReadyMember* member = nullptr;  // null while free
        std::uint32_t generation = 0;
    };

    void shutdown() override;
    void wait();
    void on_wake();

    const boost::asio::io_context::executor_type io_;  // for the thread check
    std::optional<boost::asio::posix::stream_descriptor> epoll_;
    std::vector<Place> places_;
    std::vector<std::uint32_t> free_places_;
    std::size_t members_ = 0;
    // A wait is pending, cancelled or not. None while the set is empty, so
    // that the context can run out of work and its thread end.
    bool waiting_ = false;
};

}  // namespace zumavo_sdk

#endif
