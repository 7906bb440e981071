/*
 * Runs pose_service as a child process on loopback and learns its port from the line it prints.
 * Constructing a PoseService launches the program and blocks on that line, so port() holds the
 * real port from then on; stopping goes through the same BackgroundProcess. The free functions
 * parse that line, find a port that refuses connections and count occurrences in text.
 */
#include "pose_service_process.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <charconv>
#include <csignal>
#include <stdexcept>

namespace test_support {
namespace {

std::vector<std::string> command_line(const std::vector<std::string>& options, std::uint16_t port = 0) {
    std::vector<std::string> args{"pose_service", "--host", "127.0.0.1", "--port", std::to_string(port),
                                  "--max-seconds", "60"};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

}  // namespace

std::string pose_service_program() { return program_path("pose_service"); }

std::optional<std::uint16_t> listening_port(std::string_view line) {
    constexpr std::string_view prefix = "pose_service listening on 127.0.0.1:";
    if (!line.starts_with(prefix)) return std::nullopt;
    line.remove_prefix(prefix.size());
    std::uint16_t port = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), port);
    // The whole rest of the line must be the number: "8080x" leaves end short of the line's end,
    // and "70000" does not fit 16 bits, so both give nullopt.
    if (ec != std::errc{} || end != line.data() + line.size()) return std::nullopt;
    return port;
}

PoseService::PoseService(const std::vector<std::string>& options) : PoseService(0, options) {}

PoseService::PoseService(std::uint16_t chosen_port, const std::vector<std::string>& options)
    : process_(pose_service_program(), command_line(options, chosen_port)) {
    const auto line = process_.read_line(10s);
    const auto port = line ? listening_port(*line) : std::nullopt;
    // If this throws, process_ is already constructed, so its destructor still ends the child.
    if (!port) {
        throw std::runtime_error("pose_service did not report its port; got: " +
                                 line.value_or("(nothing)"));
    }
    port_ = *port;
}

int PoseService::stop(int signal_number) { return process_.stop(signal_number, 10s); }

std::string PoseService::stop_and_log() {
    stop(SIGTERM);
    return err();
}

std::uint16_t refused_port() {
    // A port that was just free: bound, then closed again without listening.
    namespace net = boost::asio;
    net::io_context io;
    net::ip::tcp::acceptor acceptor{io};
    const net::ip::tcp::endpoint loopback{net::ip::address_v4::loopback(), 0};
    acceptor.open(loopback.protocol());
    acceptor.bind(loopback);
    // The acceptor closes when it goes out of scope, after its port has been read.
    return acceptor.local_endpoint().port();
}

std::size_t count_of(const std::string& haystack, const std::string& needle) {
    std::size_t count = 0;
    // The search resumes behind the whole match, so "aa" counts twice in "aaaa", not three times.
    for (auto at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

}  // namespace test_support
