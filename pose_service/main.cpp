// pose_service: a WebSocket pose service simulator for tests, benchmarks and demos.
#include "connection_registry.hpp"
#include "connection_trace.hpp"
#include "front/front_context.hpp"
#include "front/listener.hpp"
#include "front/stream_handover.hpp"
#include "injected_message.hpp"
#include "motion/motion_generator.hpp"
#include "motion/performance.hpp"
#include "service_options.hpp"
#include "service_threads.hpp"
#include "streams/frame_bytes.hpp"
#include "streams/frame_clock.hpp"
#include "streams/streams_context.hpp"
#include "timeouts.hpp"

#include <takes/replay_take.hpp>

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <exception>
#include <iostream>
#include <optional>

namespace {

namespace net = boost::asio;
using namespace pose_service;
using takes::ReplayTake;

// Signals, the lifetime and the shutdown belong to the streams thread; the
// listener to the front thread.
class Service {
public:
    Service(const FrontContext& front, const StreamsContext& streams)
        : front_(front),
          streams_(streams),
          listener_(front),
          signals_(streams.threads.streams(), SIGINT, SIGTERM),
          lifetime_(streams.threads.streams()),
          grace_(streams.threads.streams()) {
#ifdef SIGBREAK
        signals_.add(SIGBREAK);  // Ctrl+Break in a Windows console
#endif
    }

    ~Service() { streams_.sessions.on_empty(nullptr); }

    net::ip::tcp::endpoint local_endpoint() const { return listener_.local_endpoint(); }

    void start() {
        listener_.start();
        signals_.async_wait([this](boost::system::error_code ec, int) {
            if (!ec) shut_down();
        });
        const double max_seconds = streams_.options.max_seconds;
        if (max_seconds > 0) {
            lifetime_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(std::min(max_seconds, 1e9))));
            lifetime_.async_wait([this](boost::system::error_code ec) {
                if (!ec) shut_down();
            });
        }
    }

private:
    // Stops accepting, sends every client a close frame, and lets the
    // io_contexts run dry; clients that have not finished within the grace
    // period lose their sockets, and so do those still in the upgrade.
    void shut_down() {
        ServiceThreads& threads = streams_.threads;
        expect_thread(threads.streams());
        if (shutting_down_) return;
        shutting_down_ = true;
        front_.handover.close();
        net::post(threads.front(), [this] {
            expect_thread(front_.threads.front());
            listener_.stop();
            front_.handshakes.abort_all();
        });
        signals_.cancel();
        lifetime_.cancel();
        streams_.sessions.on_empty([this] {
            expect_thread(streams_.threads.streams());
            grace_.cancel();
        });
        streams_.sessions.shut_down_all();
        if (streams_.sessions.empty()) return;
        grace_.expires_after(shutdown_grace);
        grace_.async_wait([this](boost::system::error_code ec) {
            expect_thread(streams_.threads.streams());
            if (!ec) streams_.sessions.abort_all();
        });
    }

    const FrontContext& front_;
    const StreamsContext& streams_;
    Listener listener_;
    net::signal_set signals_;
    net::steady_timer lifetime_;
    net::steady_timer grace_;
    bool shutting_down_ = false;
};

int run(const ServiceOptions& options) {
    // Takes are read whole before anything listens, so a bad file never half-starts the service.
    Takes takes;
    const auto load = [](const std::string& path) -> std::optional<ReplayTake> {
        try {
            return ReplayTake::load(path);
        } catch (const std::exception& e) {
            // The reason may quote the file's bytes: escaped, so they cannot break the line.
            std::cerr << "pose_service: cannot replay " << path << ": " << printable(e.what()) << std::endl;
            return std::nullopt;
        }
    };
    if (options.replay) {
        takes.every_uid = load(*options.replay);
        if (!takes.every_uid) return 2;
    }
    for (const auto& [uid, path] : options.replay_by_uid) {
        std::optional<ReplayTake> take = load(path);
        if (!take) return 2;
        takes.by_uid.emplace(uid, std::move(*take));
    }
#ifdef SIGPIPE
    // Writes to a vanished peer or a closed log pipe are errors to handle, not a reason to die.
    std::signal(SIGPIPE, SIG_IGN);
#endif

    // A frame held back send_delay_ms before it leaves carries a stamp that much older.
    set_stamp_shift_ms(options.clock_offset_ms - static_cast<std::int64_t>(options.send_delay_ms));
    ServiceThreads threads;
    const MotionGenerator walk;
    const Performance performance{walk, takes, std::chrono::steady_clock::now()};
    const InjectedMessages injected;
    ConnectionRegistry sessions;
    FrameClock clock{threads, options.rate_hz, performance};
    const StreamsContext streams{options, performance, injected, sessions, clock, threads};
    StreamHandover handover{streams};
    ConnectionRegistry handshakes;
    const FrontContext front{options, handshakes, handover, threads};

    std::optional<Service> service;
    try {
        service.emplace(front, streams);
    } catch (const boost::system::system_error& e) {
        std::cerr << "pose_service: cannot listen on " << options.host << ":" << options.port
                  << ": " << e.code().message() << std::endl;
        return 1;
    }
    std::cout << "pose_service listening on " << endpoint_text(service->local_endpoint())
              << std::endl;
    service->start();
    threads.run();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const ParsedCommandLine parsed = parse_command_line(argc, argv);
        if (!parsed.options) return parsed.exit_code;
        return run(*parsed.options);
    } catch (const std::exception& e) {
        std::cerr << "pose_service: error: " << e.what() << std::endl;
        return 1;
    }
}
