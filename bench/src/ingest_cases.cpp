/*
 * Measures one receive path at a time while a sender floods it over loopback. run_ingest starts
 * the sender, connects the chosen receiver on its own thread or through the library, and takes the
 * difference of a progress counter, CPU clocks and the allocation count across a timed window. The
 * socket loops have no stop flag: they end when the sender closes the connection, so the sender
 * has to stop before the receiver is joined.
 */
#include "ingest_cases.hpp"

#include "allocation_counter.hpp"
#include "clocks.hpp"
#include "frame_sender.hpp"
#include "receivers.hpp"
#include "wire_frames.hpp"

#include <wire/protocol.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace bench {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using error_code = boost::system::error_code;

namespace {

// The error text in run_ingest spells out this limit in words, so the two have to change together.
constexpr auto first_frame_timeout = std::chrono::seconds(5);
constexpr std::size_t raw_read_size = 64 * 1024;

// Progress counters have one writer; a plain increment keeps it off the locked bus.
inline void add(std::atomic<std::uint64_t>& counter, std::uint64_t amount) noexcept {
    // Two writers could both load 7 and both store 8, losing a count. Relaxed order is enough
    // because readers take only the number, not other data published with it.
    counter.store(counter.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
}

// Counts bytes, not frames; run_ingest divides by the frame size afterwards. The loop ends at end
// of stream or on a read error other than an interrupted call, and it closes fd itself.
void raw_tcp_loop(int fd, std::atomic<std::uint64_t>& bytes) {
    std::vector<std::byte> buffer(raw_read_size);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got > 0) {
            add(bytes, static_cast<std::uint64_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fd);
}

// Once assign succeeds the socket owns fd and closes it when ws is destroyed. Only setup failures
// reach error: a failed read is also how the sender's normal stop shows up, so it just ends the
// loop.
void beast_sync_loop(int fd, std::atomic<std::uint64_t>& frames, std::string& error) {
    net::io_context io;
    websocket::stream<net::ip::tcp::socket> ws(io);
    error_code ec;
    ws.next_layer().assign(net::ip::tcp::v4(), fd, ec);
    ws.read_message_max(wire::max_message_size);
    if (!ec) ws.handshake("127.0.0.1", bench_request_target(), ec);
    if (ec) {
        error = "beast handshake: " + ec.message();
        return;
    }
    beast::flat_buffer buffer(wire::max_message_size);
    for (;;) {
        ws.read(buffer, ec);
        if (ec) break;
        add(frames, 1);
        // Beast appends each message to what the buffer already holds, so without this the buffer
        // would fill to its maximum and reads would start to fail.
        buffer.consume(buffer.size());
    }
}

// These overloads let open() reach the TCP socket through either type of next layer.
net::ip::tcp::socket& socket_of(net::ip::tcp::socket& socket) { return socket; }
net::ip::tcp::socket& socket_of(beast::tcp_stream& stream) { return stream.socket(); }

// An asynchronous read loop. Over beast::tcp_stream with the idle timeout and
// keep-alive pings it is the read path the library used before it read the
// socket itself; over a plain socket without a WebSocket timeout it is the same
// loop minus the timers.
template <typename NextLayer>
class AsyncBeastReader {
public:
    AsyncBeastReader(net::io_context& io, std::atomic<std::uint64_t>& frames, bool keep_alive)
        : io_(io), ws_(io), buffer_(wire::max_message_size), frames_(frames), keep_alive_(keep_alive) {}

    // Attaches fd and does the handshake with blocking calls, before the io_context runs. On an
    // error the stream is not ready, and read_next() must not be called.
    error_code open(int fd) {
        error_code ec;
        socket_of(ws_.next_layer()).assign(net::ip::tcp::v4(), fd, ec);
        if (ec) return ec;
        ws_.read_message_max(wire::max_message_size);
        ws_.handshake("127.0.0.1", bench_request_target(), ec);
        if (ec) return ec;
        if (keep_alive_) {
            // With these values Beast pings after about half of the 3 s pass in silence, and fails
            // the pending read when all of it does.
            websocket::stream_base::timeout keep_alive{};
            keep_alive.handshake_timeout = std::chrono::seconds(1);
            keep_alive.idle_timeout = std::chrono::seconds(3);
            keep_alive.keep_alive_pings = true;
            ws_.set_option(keep_alive);
        }
        buffer_.reserve(4096);
        return ec;
    }

    // Keeps one read outstanding, as a WebSocket stream allows no more. The handler runs from
    // io.run(), so starting the next read there does not deepen the stack. It captures this, so
    // the reader must stay in place while io runs.
    void read_next() {
        ws_.async_read(buffer_, [this](const error_code& ec, std::size_t) {
            if (ec) {
                io_.stop();  // a pending idle timer would otherwise keep run() busy
                return;
            }
            add(frames_, 1);
            buffer_.consume(buffer_.size());
            read_next();
        });
    }

private:
    net::io_context& io_;
    websocket::stream<NextLayer> ws_;
    beast::flat_buffer buffer_;
    std::atomic<std::uint64_t>& frames_;
    const bool keep_alive_;
};

template <typename NextLayer>
void beast_async_loop(int fd, std::atomic<std::uint64_t>& frames, std::string& error, bool keep_alive) {
    // Declared before the reader, so the reader's socket is destroyed while its io_context still
    // exists.
    net::io_context io(1);
    AsyncBeastReader<NextLayer> reader(io, frames, keep_alive);
    if (const error_code ec = reader.open(fd)) {
        error = "beast handshake: " + ec.message();
        return;
    }
    // Queued before run(), which would return at once if it had no work.
    reader.read_next();
    io.run();
}

// user must be the progress counter passed to library.open(); the cast cannot check that.
void count_frame(const QuatMsg*, void* user) {
    add(*static_cast<std::atomic<std::uint64_t>*>(user), 1);
}

// Running totals, useful only as differences between two snapshots. progress holds bytes for
// raw_tcp and frames for the other variants.
struct Snapshot {
    std::int64_t wall_ns;
    std::uint64_t progress;
    std::int64_t process_cpu_ns;
    std::int64_t sender_cpu_ns;
    std::uint64_t allocations;
};

// Progress and wall time are read back to back, so little time slips between the two halves of the
// rate. Both ends of the window use the same order, which lets similar delays cancel. Must run
// before sender.stop(), while the sender's CPU clock is valid.
Snapshot take_snapshot(const std::atomic<std::uint64_t>& progress, const FrameSender& sender) {
    Snapshot s{};
    s.allocations = allocation_count();
    s.process_cpu_ns = process_cpu_ns();
    s.sender_cpu_ns = read_clock_ns(sender.cpu_clock());
    s.progress = progress.load(std::memory_order_relaxed);
    s.wall_ns = monotonic_ns();
    return s;
}

bool wait_for_first(const std::atomic<std::uint64_t>& progress, const FrameSender& sender) {
    const auto deadline = std::chrono::steady_clock::now() + first_frame_timeout;
    while (progress.load(std::memory_order_relaxed) == 0 || !sender.connected()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Fractions of a nanosecond are cut off; 0.3 becomes about 300,000,000 ns.
std::chrono::nanoseconds seconds(double s) {
    return std::chrono::nanoseconds(static_cast<std::int64_t>(s * 1e9));
}

}  // namespace

std::string_view ingest_name(IngestVariant variant) noexcept {
    switch (variant) {
        case IngestVariant::raw_tcp: return "ingest/raw-tcp";
        case IngestVariant::beast_sync: return "ingest/beast-sync";
        case IngestVariant::beast_async: return "ingest/beast-async";
        case IngestVariant::beast_async_lean: return "ingest/beast-async-lean";
        case IngestVariant::library: return "ingest/library";
    }
    // Reached only by a value outside the enum.
    return "ingest/?";
}

// The first error found is kept. A failed setup skips the measurement but still goes through the
// whole teardown.
IngestSample run_ingest(IngestVariant variant, const IngestSettings& settings) {
    IngestSample sample;
    FrameSender sender(variant == IngestVariant::raw_tcp ? SenderHandshake::none
                                                          : SenderHandshake::websocket);
    sender.start_flood();

    // Written by the receiver thread or the library callback through a reference, so it has to
    // outlive the join and the release below.
    std::atomic<std::uint64_t> progress{0};
    std::string receiver_error;
    std::thread receiver;
    LibraryConnection library;
    if (variant == IngestVariant::library) {
        const int status = library.open(sender.port(), count_frame, &progress);
        if (status != ZUMAVO_WS_SDK_OK) sample.error = "library open: status " + std::to_string(status);
    } else {
        const int fd = connect_loopback(sender.port(), sample.error);
        // With a negative descriptor no thread starts, which is why the join below first asks
        // joinable().
        if (fd >= 0) {
            switch (variant) {
                case IngestVariant::raw_tcp:
                    receiver = std::thread(raw_tcp_loop, fd, std::ref(progress));
                    break;
                case IngestVariant::beast_sync:
                    receiver = std::thread(beast_sync_loop, fd, std::ref(progress), std::ref(receiver_error));
                    break;
                case IngestVariant::beast_async:
                    receiver = std::thread(beast_async_loop<beast::tcp_stream>, fd, std::ref(progress),
                                           std::ref(receiver_error), true);
                    break;
                // Only beast_async_lean gets here, since library took the other branch.
                default:
                    receiver = std::thread(beast_async_loop<net::ip::tcp::socket>, fd, std::ref(progress),
                                           std::ref(receiver_error), false);
                    break;
            }
        }
    }

    if (sample.error.empty()) {
        if (!wait_for_first(progress, sender)) {
            sample.error = "no frame within 5 s";
        } else {
            std::this_thread::sleep_for(seconds(settings.warmup_s));
            const Snapshot begin = take_snapshot(progress, sender);
            std::this_thread::sleep_for(seconds(settings.window_s));
            const Snapshot end = take_snapshot(progress, sender);

            const double units = static_cast<double>(end.progress - begin.progress);
            // At 412 bytes per frame, 41,200,000 bytes count as 100,000 frames. A frame cut by the
            // window's edge counts as a fraction.
            sample.frames = variant == IngestVariant::raw_tcp ? units / frame_on_wire : units;
            sample.wall_s = static_cast<double>(end.wall_ns - begin.wall_ns) / 1e9;
            sample.sender_cpu_s = static_cast<double>(end.sender_cpu_ns - begin.sender_cpu_ns) / 1e9;
            // If the process used 2.9 s and the sender 1.5 s, the receiving side is charged 1.4 s.
            // That includes this thread, which sleeps through most of the window.
            sample.receiver_cpu_s =
                static_cast<double>(end.process_cpu_ns - begin.process_cpu_ns) / 1e9 - sample.sender_cpu_s;
            sample.allocations = end.allocations - begin.allocations;
        }
    }

    // Joining first would hang, because the flood would keep the receive loop fed. receiver_error
    // is a plain string and is read only once the join has ended its writer.
    sender.stop();
    if (receiver.joinable()) receiver.join();
    library.release();
    if (sample.error.empty() && !receiver_error.empty()) sample.error = receiver_error;
    if (sample.error.empty() && !sender.error().empty()) sample.error = "sender: " + sender.error();
    if (sample.error.empty() && sample.frames <= 0) sample.error = "no frames in the window";
    return sample;
}

}  // namespace bench
