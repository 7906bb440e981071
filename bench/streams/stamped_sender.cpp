// A pose stream server for frame-age measurements over many links: it answers
// every WebSocket upgrade (Beast, on a thread of its own, so opens never wait
// behind the frames) and, at the given rate, writes one frame to each link,
// stamped on the monotonic clock at the moment of its write. A receiver on the
// same machine reads the stamp (bench/src/wire_frames.hpp) and the monotonic
// clock on arrival: the age in nanoseconds, whatever the sender's own lag.
// It answers a client's close, so closes are timed against a peer that replies.
//
//   zumavo_bench_stamped_sender [--port P] [--rate HZ] [--max-seconds S]
//
// Prints "listening on 127.0.0.1:P" first; ends on SIGTERM, SIGINT or after
// --max-seconds, and prints what it wrote as one line of JSON on stderr.
#include "../src/clocks.hpp"
#include "../src/upgrade_answer.hpp"
#include "../src/wire_frames.hpp"

#include <wire/websocket_frame.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> stopping{false};
extern "C" void on_signal(int) { stopping = true; }

struct Link {
    int fd = -1;
    std::uint32_t sequence = 0;
};

// Links in the order of their writes; an ended link's fd is -1 until the tick's end.
std::vector<Link> links;

// Links whose upgrade was answered, waiting for the writer to take them.
std::mutex arrivals_mutex;
std::vector<int> arrivals;

int listen_on_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1024) != 0) {
        std::perror("zumavo_bench_stamped_sender: listen on 127.0.0.1");
        std::exit(1);
    }
    return fd;
}

std::uint16_t port_of(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

void accept_links(int listen_fd) {
    while (!stopping) {
        pollfd waiting{listen_fd, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0) continue;
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (!bench::answer_upgrade(fd).empty()) {
            ::close(fd);
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        const std::lock_guard lock{arrivals_mutex};
        arrivals.push_back(fd);
    }
}

// Writes all of the frame; a link whose socket is full finishes its frame
// within a few milliseconds or is dropped, so one slow reader cannot stall the rest for long.
bool write_frame(int fd, const std::byte* data, std::size_t size) {
    const std::int64_t give_up_ns = bench::monotonic_ns() + 5'000'000;
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent > 0) {
            data += sent;
            size -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (bench::monotonic_ns() > give_up_ns) return false;
        pollfd writable{fd, POLLOUT, 0};
        ::poll(&writable, 1, 1);
    }
    return true;
}

// What a link said: a client sends only its close (and, rarely, a pong or a
// ping) while frames flow, each in one small frame, so the first header byte
// of a read is enough here. A close is answered, then the link ends.
bool keeps_link(int fd) {
    std::byte buffer[512];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0) return errno == EAGAIN || errno == EINTR;
    if (got == 0) return false;
    const auto opcode = static_cast<std::uint8_t>(buffer[0]) & wire::opcode_bits;
    if (opcode != static_cast<std::uint8_t>(wire::FrameOpcode::close)) return true;
    const std::byte reply[2] = {std::byte{wire::fin_bit | static_cast<std::uint8_t>(wire::FrameOpcode::close)},
                                std::byte{0}};
    ::send(fd, reply, sizeof reply, MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    return false;
}

constexpr std::size_t reads_every = 64;

void end_link(int fd) {
    ::close(fd);  // also leaves the epoll set
    for (Link& link : links) {
        if (link.fd == fd) link.fd = -1;
    }
}

// Reads what the links said, and ends those that closed.
void serve_events(int readable, const std::vector<epoll_event>& events) {
    for (int i = 0; i < readable; ++i) {
        const int fd = events[static_cast<std::size_t>(i)].data.fd;
        if (!keeps_link(fd)) end_link(fd);
    }
}

void serve_reads(int epoll_fd, std::vector<epoll_event>& events) {
    serve_events(::epoll_wait(epoll_fd, events.data(), static_cast<int>(events.size()), 0), events);
}

// Sleeps until due, answering what the links say meanwhile.
void wait_until_ns(std::int64_t due_ns, int epoll_fd, std::vector<epoll_event>& events) {
    for (std::int64_t now = bench::monotonic_ns(); now < due_ns && !stopping; now = bench::monotonic_ns()) {
        const timespec timeout{static_cast<time_t>((due_ns - now) / 1'000'000'000),
                               static_cast<long>((due_ns - now) % 1'000'000'000)};
        const int readable = ::epoll_pwait2(epoll_fd, events.data(), static_cast<int>(events.size()), &timeout, nullptr);
        serve_events(readable, events);
    }
}

int usage(const char* message) {
    std::cerr << "zumavo_bench_stamped_sender: " << message
              << "\nusage: zumavo_bench_stamped_sender [--port P] [--rate HZ] [--max-seconds S]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    long port = 0;
    double rate_hz = 240;
    double max_seconds = 600;
    for (int i = 1; i < argc; i += 2) {
        const std::string_view option = argv[i];
        if (option == "--help" || option == "-h") return usage("a pose stream server stamped for age measurements");
        if (i + 1 >= argc) return usage("every option takes a value");
        const char* value = argv[i + 1];
        if (option == "--port") port = std::strtol(value, nullptr, 10);
        else if (option == "--rate") rate_hz = std::strtod(value, nullptr);
        else if (option == "--max-seconds") max_seconds = std::strtod(value, nullptr);
        else return usage("unknown option");
    }
    if (port < 0 || port > 65535 || !(rate_hz > 0 && rate_hz <= 100'000) || !(max_seconds > 0)) {
        return usage("--port 0..65535, --rate and --max-seconds positive");
    }
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);  // the default 50 µs slack would make every tick late

    const int listen_fd = listen_on_loopback(static_cast<std::uint16_t>(port));
    std::printf("listening on 127.0.0.1:%u\n", port_of(listen_fd));
    std::fflush(stdout);
    std::thread acceptor{accept_links, listen_fd};

    // Readable links: closes and ends, checked once a tick.
    const int epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<epoll_event> events(1024);
    bench::WireFrame frame = bench::make_wire_frame(0);
    std::uint64_t written = 0;
    std::uint64_t dropped_links = 0;
    const double period_ns = 1e9 / rate_hz;
    const std::int64_t start_ns = bench::monotonic_ns();
    const auto end_ns = start_ns + static_cast<std::int64_t>(max_seconds * 1e9);
    for (std::uint64_t tick = 0; !stopping; ++tick) {
        const std::int64_t due_ns = start_ns + static_cast<std::int64_t>(period_ns * static_cast<double>(tick));
        if (due_ns > end_ns) break;
        wait_until_ns(due_ns, epoll_fd, events);
        {
            const std::lock_guard lock{arrivals_mutex};
            for (const int fd : arrivals) {
                epoll_event event{};
                event.events = EPOLLIN;
                event.data.fd = fd;
                ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event);
                links.push_back({fd, 0});
            }
            arrivals.clear();
        }
        // The timestamp_ms field stays a plausible wall clock for other readers.
        const auto wall_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
        std::memcpy(frame.data() + bench::ws_header_size + wire::timestamp_offset, &wall_ms, sizeof wall_ms);
        for (std::size_t i = 0; i < links.size(); ++i) {
            // Closes are answered between every few writes, not once a tick,
            // so that a close's time is the client's, not this loop's.
            if (i % reads_every == 0) serve_reads(epoll_fd, events);
            Link& link = links[i];
            if (link.fd < 0) continue;
            bench::stamp_wire_frame(frame, ++link.sequence, due_ns, bench::monotonic_ns());
            if (write_frame(link.fd, frame.data(), frame.size())) {
                ++written;
                continue;
            }
            ++dropped_links;
            end_link(link.fd);
        }
        std::erase_if(links, [](const Link& link) { return link.fd < 0; });
    }
    stopping = true;
    acceptor.join();
    for (const Link& link : links) ::close(link.fd);
    std::fprintf(stderr, "{\"frames_written\": %llu, \"links_dropped\": %llu}\n",
                 static_cast<unsigned long long>(written), static_cast<unsigned long long>(dropped_links));
    return 0;
}
