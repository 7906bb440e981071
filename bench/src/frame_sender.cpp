#include "frame_sender.hpp"

#include "clocks.hpp"
#include "cpu_pinning.hpp"
#include "upgrade_answer.hpp"
#include "wire_frames.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace bench {

namespace {

constexpr auto accept_timeout = std::chrono::seconds(5);
// Frames per write in flood mode: about 100 KiB, so one call fills much of the socket buffer.
constexpr std::size_t flood_batch_frames = 256;
// The paced sender sleeps until this long before a frame is due and spins the rest,
// so that the timer's wake-up delay is not charged to the receiving side.
constexpr std::int64_t spin_before_due_ns = 30'000;

// Writes all of data unless the connection fails or stop is asked.
bool send_all(int fd, const std::byte* data, std::size_t size, const std::atomic<bool>& stop) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR && !stop.load(std::memory_order_relaxed)) continue;
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

void sleep_until_ns(std::int64_t due_ns) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(due_ns / 1'000'000'000);
    t.tv_nsec = static_cast<long>(due_ns % 1'000'000'000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

}  // namespace

FrameSender::FrameSender(SenderHandshake handshake) : handshake_(handshake) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 1) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const std::string reason = std::strerror(errno);
        ::close(listen_fd_);
        throw std::runtime_error("listen on 127.0.0.1: " + reason);
    }
    port_ = ntohs(address.sin_port);
}

FrameSender::~FrameSender() {
    stop();
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

void FrameSender::start_flood() {
    start([this] { flood(); });
}

void FrameSender::start_paced(double rate_hz, std::uint32_t frames) {
    start([this, rate_hz, frames] { paced(rate_hz, frames); });
}

template <typename WriteLoop>
void FrameSender::start(WriteLoop loop) {
    thread_ = std::thread([this, loop] {
        pin_current_thread(sender_cpu);
        clockid_t clock{};
        if (pthread_getcpuclockid(pthread_self(), &clock) == 0) cpu_clock_ = clock;
        if (!accept_connection()) return;
        if (handshake_ == SenderHandshake::websocket && !websocket_accept()) return;
        const int one = 1;
        ::setsockopt(conn_fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        connected_ = true;
        loop();
    });
}

bool FrameSender::accept_connection() {
    const auto deadline = std::chrono::steady_clock::now() + accept_timeout;
    while (!stop_) {
        if (std::chrono::steady_clock::now() > deadline) {
            error_ = "no connection within 5 s";
            return false;
        }
        pollfd waiting{listen_fd_, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        conn_fd_ = fd;
        // stop() may have come between the check above and the store.
        if (stop_) return false;
        return true;
    }
    return false;
}

bool FrameSender::websocket_accept() {
    error_ = answer_upgrade(conn_fd_);
    if (!error_.empty()) return false;
    // Asio made the shared file description non-blocking for its async calls.
    const int flags = ::fcntl(conn_fd_, F_GETFL);
    ::fcntl(conn_fd_, F_SETFL, flags & ~O_NONBLOCK);
    return true;
}

void FrameSender::flood() {
    const std::vector<std::byte> batch = make_frame_batch(flood_batch_frames);
    while (!stop_.load(std::memory_order_relaxed)) {
        if (!send_all(conn_fd_, batch.data(), batch.size(), stop_)) break;
    }
}

void FrameSender::paced(double rate_hz, std::uint32_t frames) {
    // Timer slack (50 µs by default) would make every wake-up late.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    WireFrame frame = make_wire_frame(0);
    const double period_ns = 1e9 / rate_hz;
    const std::int64_t start_ns = monotonic_ns() + 2'000'000;
    for (std::uint32_t k = 0; k < frames && !stop_.load(std::memory_order_relaxed); ++k) {
        const std::int64_t due_ns = start_ns + std::llround(period_ns * k);
        if (due_ns - monotonic_ns() > spin_before_due_ns) sleep_until_ns(due_ns - spin_before_due_ns);
        std::int64_t now = monotonic_ns();
        while (now < due_ns) now = monotonic_ns();
        stamp_wire_frame(frame, k, due_ns, now);
        if (!send_all(conn_fd_, frame.data(), frame.size(), stop_)) {
            if (!stop_) error_ = "write failed at frame " + std::to_string(k);
            return;
        }
    }
    // Stay connected until stop(): the receiver decides when it has seen enough.
    while (!stop_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void FrameSender::stop() noexcept {
    stop_ = true;
    const int fd = conn_fd_.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);  // wakes a blocked write
    if (thread_.joinable()) thread_.join();
    const int last = conn_fd_.exchange(-1);
    if (last >= 0) ::close(last);
}

}  // namespace bench
