// pose_service: a WebSocket pose service simulator for tests, benchmarks and demos.
#include "connection_registry.hpp"
#include "connection_trace.hpp"
#include "frame_clock.hpp"
#include "injected_message.hpp"
#include "listener.hpp"
#include "motion_generator.hpp"
#include "service_context.hpp"
#include "service_options.hpp"
#include "stream_handover.hpp"
#include "thread_check.hpp"

#include <takes/replay_take.hpp>

#include <boost/asio/io_context.hpp>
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
#include <thread>

namespace {

namespace net = boost::asio;
using namespace pose_service;

// How long a shutdown waits for clients to answer the close frame.
constexpr auto shutdown_grace = std::chrono::seconds(1);

// Signals, the lifetime and the shutdown belong to the streams thread; the
// listener to the front thread.
class Service {
public:
    Service(const ServiceContext& context)
        : context_(context),
          listener_(context.handover.front(), context),
          signals_(context.handover.streams(), SIGINT, SIGTERM),
          lifetime_(context.handover.streams()),
          grace_(context.handover.streams()) {
#ifdef SIGBREAK
        signals_.add(SIGBREAK);  // Ctrl+Break in a Windows console
#endif
    }

    ~Service() { context_.registry.on_empty(nullptr); }

    net::ip::tcp::endpoint local_endpoint() const { return listener_.local_endpoint(); }

    void start() {
        listener_.start();
        signals_.async_wait([this](boost::system::error_code ec, int) {
            if (!ec) shut_down();
        });
        const double max_seconds = context_.options.max_seconds;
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
        expect_thread(context_.handover.streams());
        if (shutting_down_) return;
        shutting_down_ = true;
        context_.handover.close();
        net::post(context_.handover.front(), [this] {
            listener_.stop();
            context_.handshakes.abort_all();
        });
        signals_.cancel();
        lifetime_.cancel();
        context_.registry.on_empty([this] { grace_.cancel(); });
        context_.registry.shut_down_all();
        if (context_.registry.empty()) return;
        grace_.expires_after(shutdown_grace);
        grace_.async_wait([this](boost::system::error_code ec) {
            if (!ec) context_.registry.abort_all();
        });
    }

    const ServiceContext& context_;
    Listener listener_;
    net::signal_set signals_;
    net::steady_timer lifetime_;
    net::steady_timer grace_;
    bool shutting_down_ = false;
};

int run(const ServiceOptions& options) {
    // A take is read whole before anything listens, so a bad file never half-starts the service.
    std::optional<ReplayTake> take;
    if (options.replay) {
        try {
            take.emplace(ReplayTake::load(*options.replay));
        } catch (const std::exception& e) {
            // The reason may quote the file's bytes: escaped, so they cannot break the line.
            std::cerr << "pose_service: cannot replay " << *options.replay << ": "
                      << printable(e.what()) << std::endl;
            return 2;
        }
    }
#ifdef SIGPIPE
    // Writes to a vanished peer or a closed log pipe are errors to handle, not a reason to die.
    std::signal(SIGPIPE, SIG_IGN);
#endif

    const MotionGenerator motion;
    const InjectedMessages injected;
    ConnectionRegistry registry;
    ConnectionRegistry handshakes;
    net::io_context streams_io{1};
    // Accepting and reading upgrade requests on a thread of their own, so that
    // a new client is answered while frames go out. Windows cannot move a
    // socket to another io_context: there the one thread does both.
    std::optional<net::io_context> own_front_io;
#ifndef _WIN32
    own_front_io.emplace(1);
#endif
    net::io_context& front_io = own_front_io ? *own_front_io : streams_io;
    StreamHandover handover{front_io, streams_io};
    const auto motion_start = std::chrono::steady_clock::now();
    const ReplayTake* replayed = take ? &*take : nullptr;
    FrameClock clock{streams_io.get_executor(), options.rate_hz, motion, replayed, motion_start};
    const ServiceContext context{options, motion, replayed, injected, registry, handshakes, motion_start,
                                 clock, handover};

    std::optional<Service> service;
    try {
        service.emplace(context);
    } catch (const boost::system::system_error& e) {
        std::cerr << "pose_service: cannot listen on " << options.host << ":" << options.port
                  << ": " << e.code().message() << std::endl;
        return 1;
    }
    std::cout << "pose_service listening on " << endpoint_text(service->local_endpoint())
              << std::endl;
    service->start();
    std::thread front_thread;
    if (own_front_io) front_thread = std::thread([&front_io] { front_io.run(); });
    streams_io.run();
    if (front_thread.joinable()) front_thread.join();
    // A connection handed over as the front thread stopped: closed now.
    streams_io.restart();
    streams_io.run();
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
