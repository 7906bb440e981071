/*
 * Measures what serving live frames to 0, 1 and 4 WebSocket viewers costs, with server, readers
 * and forwarding thread all in one process. run_one attaches the readers, warms the path, times
 * the pacing alone, and then forwards the measured frames at a fixed rate. The server's hook logs
 * delays into DelayLog while each Reader counts messages on its own thread. Server CPU is what
 * remains of the process's time after the forwarding thread's and the readers' shares are taken
 * off. The server must end before the readers are joined, since their loops stop only when a read
 * fails.
 */
#include "viewer_cases.hpp"

#include "allocation_counter.hpp"
#include "clocks.hpp"
#include "random_poses.hpp"

#include <live/frame_forwarder.hpp>
#include <rig/rig.hpp>
#include <web/viewer_files.hpp>
#include <web/web_server.hpp>

#include <avatar/avatar_data_reader.hpp>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

namespace bench {
namespace {

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

constexpr std::uint32_t idle_frames = 240;

// A browser that reads whatever comes, as fast as it comes, into one reused
// buffer: once warm it allocates nothing. Ends when the server drops it.
class Reader {
public:
    // Connects and shakes hands synchronously, so a failure throws before there is a thread to
    // join. The CPU clock belongs to the reading thread and can be read only while that thread
    // lives.
    explicit Reader(std::uint16_t port) : ws_(io_) {
        tcp::resolver resolver(io_);
        net::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
        ws_.handshake("127.0.0.1:" + std::to_string(port), "/ws");
        thread_ = std::thread([this] { run(); });
        pthread_getcpuclockid(thread_.native_handle(), &cpu_clock_);
    }
    ~Reader() {
        // Blocks until the read loop ends, so the connection has to be dropped first. After an
        // explicit join() there is nothing left to wait for.
        if (thread_.joinable()) thread_.join();
    }

    std::uint64_t texts() const noexcept { return texts_.load(std::memory_order_acquire); }
    std::uint64_t frames() const noexcept { return frames_.load(std::memory_order_acquire); }
    std::int64_t cpu_ns() const noexcept { return read_clock_ns(cpu_clock_); }
    void join() { thread_.join(); }

private:
    void run() {
        boost::beast::flat_buffer buffer;
        for (;;) {
            boost::beast::error_code ec;
            ws_.read(buffer, ec);
            if (ec) return;
            (ws_.got_binary() ? frames_ : texts_).fetch_add(1, std::memory_order_release);
            // Empties the buffer but keeps its memory, so the next message of the same size needs
            // no allocation.
            buffer.consume(buffer.size());
        }
    }

    net::io_context io_;
    websocket::stream<tcp::socket> ws_;
    std::atomic<std::uint64_t> texts_{0};
    std::atomic<std::uint64_t> frames_{0};
    std::thread thread_;
    clockid_t cpu_clock_{};
};

// Where the hook puts each delay; fixed in size before the run, so that it allocates nothing.
struct DelayLog {
    std::vector<std::int64_t> ns;
    std::atomic<std::size_t> count{0};
    std::atomic<bool> on{false};

    // Each call claims its own slot through the atomic counter, so concurrent calls cannot write
    // to the same one. The counter may run past the end of ns; such calls store nothing, and
    // whoever reads the log must cap the count at the size.
    static void record(void* user, std::chrono::steady_clock::duration since_stored) noexcept {
        auto& log = *static_cast<DelayLog*>(user);
        if (!log.on.load(std::memory_order_acquire)) return;
        const std::size_t k = log.count.fetch_add(1, std::memory_order_relaxed);
        if (k < log.ns.size()) log.ns[k] = std::chrono::duration_cast<std::chrono::nanoseconds>(since_stored).count();
    }
};

// Polls every 5 ms and throws after 10 s, which ends the run for this number of browsers. The
// condition is tested first, so one that already holds costs no sleep.
void wait_until(const std::function<bool()>& done, const char* what) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(std::string("not within 10 s: ") + what);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Runs one measurement for a given number of browsers. log and readers are declared outside the
// server's block so that they outlive it, also when an exception unwinds: the hook keeps a valid
// log, and the readers lose their connections before their destructors join.
ViewerSample run_one(std::size_t browsers, const relay::Rig& rig, const relay::web::ViewerFiles& files,
                     const relay::web::RestSkeleton& rest, const std::vector<QuatMsg>& poses, std::uint32_t frames,
                     double rate_hz) {
    ViewerSample sample;
    sample.browsers = browsers;
    sample.frames = frames;
    sample.rate_hz = rate_hz;
    DelayLog log;
    log.ns.resize(static_cast<std::size_t>(frames) * browsers);
    std::vector<std::unique_ptr<Reader>> readers;
    {
        relay::web::WebServer server({"127.0.0.1", 0}, browsers, files, {{0, rest}});
        server.set_frame_sent_hook(&DelayLog::record, &log);
        server.start();
        // The server was given port 0, so the real port is taken from the text after the last
        // colon of its URL.
        const auto port = static_cast<std::uint16_t>(std::stoi(server.url().substr(server.url().rfind(':') + 1)));
        for (std::size_t b = 0; b < browsers; ++b) readers.push_back(std::make_unique<Reader>(port));
        wait_until([&] { return server.viewers() == browsers; }, "the readers attached");
        for (const auto& reader : readers) {
            wait_until([&] { return reader->texts() > 0; }, "the skeleton read");
        }

        relay::FrameForwarder forwarder(rig, nullptr, &server, nullptr, 0, std::chrono::steady_clock::now());
        const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / rate_hz));
        // Shared by the paced calls below, so the schedule runs on from one to the next. After the
        // 50 ms pause it lies about 12 periods behind at 240 Hz, and the first idle frames run
        // without sleeping until they catch up.
        auto due = std::chrono::steady_clock::now();
        const auto paced = [&](std::uint32_t count, auto&& each) {
            for (std::uint32_t k = 0; k < count; ++k) {
                due += period;
                std::this_thread::sleep_until(due);
                each(k);
            }
        };
        // Warm: every buffer on the way grows to its size, and Asio's handler memory is recycled.
        paced(static_cast<std::uint32_t>(distinct_poses), [&](std::uint32_t k) { forwarder.forward(poses[k]); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // What pacing alone costs this thread, frame by frame, and the clock reads around each call.
        const std::int64_t idle_start = thread_cpu_ns();
        // Two clock reads per frame, as around each measured forward(), so that subtracting this
        // baseline removes them too.
        paced(idle_frames, [&](std::uint32_t) { static_cast<void>(monotonic_ns() - monotonic_ns()); });
        const double idle_cpu_ns_per_frame = static_cast<double>(thread_cpu_ns() - idle_start) / idle_frames;

        std::uint64_t read_before = 0;
        std::int64_t readers_cpu = 0;
        for (const auto& reader : readers) {
            read_before += reader->frames();
            // Subtracting the start here and adding the end later leaves the sum of each reader's
            // CPU time over the run.
            readers_cpu -= reader->cpu_ns();
        }
        log.on.store(true, std::memory_order_release);
        // Reserved before the allocation count is read, so push_back adds nothing to it.
        sample.callback_ns.reserve(frames);
        const std::int64_t process_start = process_cpu_ns(), thread_start = thread_cpu_ns();
        const std::uint64_t allocations_start = allocation_count();
        std::uint64_t allocations_half = 0;
        paced(frames, [&](std::uint32_t k) {
            // Read before frame frames / 2 is forwarded, so 2,400 frames split into 1,200 and
            // 1,200. Buffers that grow early and then settle show up in the first half only.
            if (k == frames / 2) allocations_half = allocation_count();
            const std::int64_t before = monotonic_ns();
            forwarder.forward(poses[k % distinct_poses]);
            sample.callback_ns.push_back(monotonic_ns() - before);
        });
        // The last frames' writes end within a period or two.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::uint64_t allocations_end = allocation_count();
        const std::int64_t thread_end = thread_cpu_ns(), process_end = process_cpu_ns();
        log.on.store(false, std::memory_order_release);
        for (const auto& reader : readers) {
            sample.frames_read += reader->frames();
            readers_cpu += reader->cpu_ns();
        }
        sample.frames_read -= read_before;
        sample.allocations_first_half = allocations_half - allocations_start;
        sample.allocations_second_half = allocations_end - allocations_half;
        sample.callback_cpu_ns_per_frame =
            static_cast<double>(thread_end - thread_start) / frames - idle_cpu_ns_per_frame;
        // This thread's CPU is the callbacks' and its pacing's: neither is the server's.
        sample.server_cpu_ns_per_frame =
            static_cast<double>((process_end - process_start) - (thread_end - thread_start) - readers_cpu) / frames;
    }  // the server's end drops the readers' connections
    for (auto& reader : readers) reader->join();
    // Keeps just the slots that were filled; the cap covers a counter that ran past the log.
    sample.delay_ns.assign(log.ns.begin(),
                           log.ns.begin() + static_cast<std::ptrdiff_t>(std::min(log.count.load(), log.ns.size())));
    return sample;
}

}  // namespace

std::vector<ViewerSample> run_viewer_forward(const std::string& bin_dir, std::uint32_t frames, double rate_hz) {
    std::vector<ViewerSample> samples;
    // Zero browsers gives the cost with nobody connected. The try block sits inside the loop, so a
    // failure is reported for its own browser count and the next one still runs.
    for (const std::size_t browsers : {0, 1, 4}) {
        try {
            std::vector<Vec3f> a, b, c, d, skeleton;
            avatar::load_avatar_data(bin_dir + "/sample_data/avatar_parsed_data.json", a, b, c, d, skeleton);
            const relay::Rig rig = relay::make_rig(skeleton);
            relay::web::RestSkeleton rest{};
            for (std::size_t j = 0; j < rest.size(); ++j) rest[j] = {rig.rest[j].x, rig.rest[j].y, rig.rest[j].z};
            const relay::web::ViewerFiles files(relay::web::viewer_folder(std::filesystem::path(bin_dir)));
            samples.push_back(run_one(browsers, rig, files, rest, random_poses(), frames, rate_hz));
        } catch (const std::exception& e) {
            ViewerSample failed;
            failed.browsers = browsers;
            failed.error = e.what();
            samples.push_back(std::move(failed));
        }
    }
    return samples;
}

}  // namespace bench
