/*
 * Starts pose_service as a child process and learns from the first line it prints which port the
 * system gave it. The constructor returns only after that line, so a test can connect to port() at
 * once. Stopping the service hands back its standard error, in which a test can then count marks.
 */
#include "pose_service_runner.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <csignal>
#include <stdexcept>

namespace test_support {
namespace {

std::vector<std::string> service_arguments(const std::vector<std::string>& args) {
    // The time limit ends a service that a crashed test left behind.
    std::vector<std::string> all{"pose_service", "--host", "127.0.0.1", "--port", "0",
                                 "--max-seconds", "60"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

}  // namespace

PoseService::PoseService(const std::vector<std::string>& args)
    : process_(program_path("pose_service"), service_arguments(args)) {
    const auto line = process_.read_line(10s);
    const std::string prefix = "pose_service listening on 127.0.0.1:";
    if (!line || !line->starts_with(prefix)) {
        throw std::runtime_error("pose_service did not report its port; got: " +
                                 line.value_or("(nothing)"));
    }
    // The number follows the prefix: "...127.0.0.1:40123" gives 40123. stoul throws if no digits
    // come there.
    port_ = static_cast<std::uint16_t>(std::stoul(line->substr(prefix.size())));
}

std::string PoseService::stop_and_log() {
    process_.stop(SIGTERM);
    return process_.err();
}

std::uint16_t refused_port() {
    // A port that was just free: bound, then closed again without listening.
    namespace net = boost::asio;
    net::io_context io;
    net::ip::tcp::acceptor acceptor{io};
    const net::ip::tcp::endpoint loopback{net::ip::address_v4::loopback(), 0};
    acceptor.open(loopback.protocol());
    acceptor.bind(loopback);
    // The port is read while the acceptor is open; its destructor then closes the socket.
    return acceptor.local_endpoint().port();
}

std::size_t count_of(const std::string& log, const std::string& text) {
    std::size_t count = 0;
    // The search goes on after the whole match, so matches never overlap: "aa" counts once in
    // "aaa".
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) {
        ++count;
    }
    return count;
}

}  // namespace test_support
