// The floor for many streams: N WebSocket streams read with no WebSocket
// library at all, by one thread over edge-triggered epoll, each ready socket
// read until a read comes back short, frame headers parsed in place. It
// checks nothing a real client must (the upgrade's answer, masks, lengths
// beyond a pose frame), so no client can be cheaper. Counted the way
// zumavo_bench_streams counts, for bench/python/many_streams.py.
//
//   zumavo_bench_raw_streams --port P --streams N [--seconds S] [--warmup S]
#include "stream_window.hpp"

#include <wire/frame_codec.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t read_capacity = 64 * 1024;

struct Stream {
    int fd = -1;
    std::vector<std::byte> partial;  // the start of a frame that the last read cut
};

// Connects and upgrades one stream, blocking; what came after the answer's
// header is the start of the stream. Returns false when it could not.
bool open_stream(long port, long index, Stream& stream) {
    stream.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (stream.fd < 0 || ::connect(stream.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    const int one = 1;
    ::setsockopt(stream.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::string request = "GET /pose?app=bench&uid=" + std::to_string(index) +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (::send(stream.fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        return false;
    }
    std::string answer;
    char buffer[1024];
    while (answer.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(stream.fd, buffer, sizeof buffer, 0);
        if (got <= 0) return false;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    if (answer.rfind("HTTP/1.1 101", 0) != 0) return false;
    const std::size_t body = answer.find("\r\n\r\n") + 4;
    const auto* rest = reinterpret_cast<const std::byte*>(answer.data() + body);
    stream.partial.assign(rest, rest + (answer.size() - body));
    return true;
}

// Counts every whole frame in bytes; returns how many bytes they took.
std::size_t parse_frames(const std::byte* bytes, std::size_t size, bench::StreamCounter& counter) {
    std::size_t at = 0;
    while (size - at >= 2) {
        const auto length7 = static_cast<std::uint8_t>(bytes[at + 1]) & 0x7f;
        std::size_t header = 2;
        std::uint64_t length = length7;
        if (length7 == 126) {
            header = 4;
            if (size - at < header) break;
            length = (static_cast<std::uint64_t>(bytes[at + 2]) << 8) | static_cast<std::uint64_t>(bytes[at + 3]);
        } else if (length7 == 127) {
            header = 10;
            if (size - at < header) break;
            length = 0;
            for (std::size_t i = 0; i < 8; ++i) length = (length << 8) | static_cast<std::uint64_t>(bytes[at + 2 + i]);
        }
        if (size - at - header < length) break;
        if (length == wire::frame_size) bench::count_frame(counter, bytes + at + header);
        at += header + length;
    }
    return at;
}

// Reads one ready stream until a read comes back short; false once it ended.
bool drain(Stream& stream, bench::StreamCounter& counter, std::byte* buffer) {
    for (;;) {
        const std::size_t kept = stream.partial.size();
        std::memcpy(buffer, stream.partial.data(), kept);
        const ssize_t got = ::recv(stream.fd, buffer + kept, read_capacity - kept, 0);
        if (got == 0) return false;
        if (got < 0) return errno == EAGAIN || errno == EINTR;
        const std::size_t size = kept + static_cast<std::size_t>(got);
        const std::size_t used = parse_frames(buffer, size, counter);
        stream.partial.assign(buffer + used, buffer + size);
        if (static_cast<std::size_t>(got) < read_capacity - kept) return true;
    }
}

}  // namespace

int main(int argc, char** argv) {
    bench::StreamOptions options;
    if (!bench::parse_stream_options("zumavo_bench_raw_streams", argc, argv, options)) return 2;

    const long rss_before_kib = bench::status_field("VmRSS");
    std::vector<bench::StreamCounter> counters(static_cast<std::size_t>(options.streams));
    std::vector<Stream> streams(static_cast<std::size_t>(options.streams));
    const int epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        std::vector<std::byte> buffer(read_capacity);
        std::vector<epoll_event> events(256);
        while (!stop.load(std::memory_order_relaxed)) {
            const int ready = ::epoll_wait(epoll_fd, events.data(), static_cast<int>(events.size()), 100);
            for (int i = 0; i < ready; ++i) {
                const auto index = static_cast<std::size_t>(events[static_cast<std::size_t>(i)].data.u64);
                if (!drain(streams[index], counters[index], buffer.data())) {
                    ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, streams[index].fd, nullptr);
                }
            }
        }
    });

    const auto opening = std::chrono::steady_clock::now();
    bool opened = true;
    for (long i = 0; i < options.streams && opened; ++i) {
        Stream& stream = streams[static_cast<std::size_t>(i)];
        opened = open_stream(options.port, i, stream);
        if (!opened) break;
        // What came with the answer is counted before the socket is handed to the reader.
        stream.partial.resize(stream.partial.size() -
                              parse_frames(stream.partial.data(), stream.partial.size(),
                                           counters[static_cast<std::size_t>(i)]));
        ::fcntl(stream.fd, F_SETFL, ::fcntl(stream.fd, F_GETFL) | O_NONBLOCK);
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
        event.data.u64 = static_cast<std::uint64_t>(i);
        ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, stream.fd, &event);
    }
    const double open_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - opening).count();
    bench::Window window;
    if (opened) window = bench::measure_window(counters, options);
    stop = true;
    reader.join();
    for (const Stream& stream : streams) {
        if (stream.fd >= 0) ::close(stream.fd);
    }
    if (!opened) {
        std::cerr << "zumavo_bench_raw_streams: a stream could not open\n";
        return 1;
    }
    std::printf("{\"streams\": %ld, \"frames\": %llu, \"sent\": %llu, \"seconds\": %.4f, \"cpu_seconds\": %.4f, "
                "\"threads\": %ld, \"rss_kib\": %ld, \"rss_before_kib\": %ld, \"age_p50_us\": %ld, "
                "\"age_p99_us\": %ld, \"open_seconds\": %.4f}\n",
                options.streams, static_cast<unsigned long long>(window.frames),
                static_cast<unsigned long long>(window.sent), window.seconds, window.cpu_seconds, window.threads,
                window.rss_kib, rss_before_kib, window.age_p50_us, window.age_p99_us, open_seconds);
    return 0;
}
