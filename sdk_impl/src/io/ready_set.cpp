#if defined(__linux__)

#include "io/ready_set.hpp"

#include "io/io_pool.hpp"
#include "io/wake_span.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <array>
#include <cerrno>

#include <sys/epoll.h>
#include <unistd.h>

namespace zumavo_sdk {

namespace net = boost::asio;

namespace {

// Events read per wake. More than this many ready sockets take several wakes,
// between which the context's other handlers (timers, openings) get their turn.
constexpr std::size_t events_per_wake = 256;

[[noreturn]] void throw_errno(const char* what) {
    throw boost::system::system_error(errno, boost::system::system_category(), what);
}

}  // namespace

ReadySet::ReadySet(net::io_context& io) : net::execution_context::service(io), io_(io.get_executor()) {
    const int fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) throw_errno("epoll_create1");
    epoll_.emplace(io);
    boost::system::error_code error;
    epoll_->assign(fd, error);  // the descriptor owns fd from here on
    if (error) {
        ::close(fd);
        throw boost::system::system_error(error, "epoll set");
    }
}

void ReadySet::shutdown() { epoll_.reset(); }

ReadySet::Ticket ReadySet::add(int fd, ReadyMember& member) {
    expect_io_thread(io_);
    if (free_places_.empty()) {
        places_.emplace_back();
        free_places_.reserve(places_.size());  // so that remove() never allocates
        free_places_.push_back(static_cast<std::uint32_t>(places_.size() - 1));
    }
    const std::uint32_t index = free_places_.back();
    Place& place = places_[index];
    const Ticket ticket = (Ticket{place.generation} << 32) | index;
    // Both directions once, edge-triggered: no epoll_ctl again while the socket lives.
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    event.data.u64 = ticket;
    if (::epoll_ctl(epoll_->native_handle(), EPOLL_CTL_ADD, fd, &event) != 0) throw_errno("epoll_ctl");
    free_places_.pop_back();
    place.member = &member;
    ++members_;
    if (!waiting_) wait();
    return ticket;
}

void ReadySet::remove(Ticket ticket, int fd) noexcept {
    expect_io_thread(io_);
    const auto index = static_cast<std::uint32_t>(ticket);
    Place& place = places_[index];
    ::epoll_ctl(epoll_->native_handle(), EPOLL_CTL_DEL, fd, nullptr);
    place.member = nullptr;
    ++place.generation;
    free_places_.push_back(index);  // within the capacity add() reserved
    if (--members_ == 0 && waiting_) {
        boost::system::error_code ignored;
        epoll_->cancel(ignored);
    }
}

void ReadySet::wait() {
    waiting_ = true;
    epoll_->async_wait(net::posix::descriptor_base::wait_read, [this](const boost::system::error_code&) {
        waiting_ = false;
        on_wake();
    });
}

void ReadySet::on_wake() {
    expect_io_thread(io_);
    const WakeSpan wake;
    if (members_ == 0 || !epoll_) return;
    std::array<epoll_event, events_per_wake> events;
    const int ready = ::epoll_wait(epoll_->native_handle(), events.data(), static_cast<int>(events.size()), 0);
    // Waiting again first: a member's handler may end the thread by a forced
    // unwind or throw, and the other members must still be heard after it.
    wait();
    for (int i = 0; i < ready; ++i) {
        const Ticket ticket = events[i].data.u64;
        const Place& place = places_[static_cast<std::uint32_t>(ticket)];
        if (place.member == nullptr || place.generation != static_cast<std::uint32_t>(ticket >> 32)) continue;
        place.member->on_ready(events[i].events);
    }
}

}  // namespace zumavo_sdk

#endif
