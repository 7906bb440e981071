// pose_service: a WebSocket pose service simulator for tests, benchmarks and demos.
#include "connection_registry.hpp"
#include "connection_trace.hpp"
#include "frame_clock.hpp"
#include "injected_message.hpp"
#include "listener.hpp"
#include "motion_generator.hpp"
#include "service_context.hpp"
#include "service_options.hpp"

#include <takes/replay_take.hpp>

#include <boost/asio/io_context.hpp>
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

// How long a shutdown waits for clients to answer the close frame.
constexpr auto shutdown_grace = std::chrono::seconds(1);

class Service {
public:
    Service(net::io_context& io, const ServiceContext& context)
        : context_(context),
          listener_(io, context),
          signals_(io, SIGINT, SIGTERM),
          lifetime_(io),
          grace_(io) {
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
    // io_context run dry; clients that have not finished within the grace
    // period lose their sockets.
    void shut_down() {
        if (shutting_down_) return;
        shutting_down_ = true;
        listener_.stop();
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
    net::io_context io{1};
    const auto motion_start = std::chrono::steady_clock::now();
    const ReplayTake* replayed = take ? &*take : nullptr;
    FrameClock clock{io.get_executor(), options.rate_hz, motion, replayed, motion_start};
    const ServiceContext context{options, motion, replayed, injected, registry, motion_start, clock};

    std::optional<Service> service;
    try {
        service.emplace(io, context);
    } catch (const boost::system::system_error& e) {
        std::cerr << "pose_service: cannot listen on " << options.host << ":" << options.port
                  << ": " << e.code().message() << std::endl;
        return 1;
    }
    std::cout << "pose_service listening on " << endpoint_text(service->local_endpoint())
              << std::endl;
    service->start();
    io.run();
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
