/*
 * Runs pose_service as a child process for the tests and finds out which port it got. The
 * constructor starts it on port 0 and blocks until its first line of output, from which
 * listening_port takes the number; by then a test can connect. stop sends a signal and returns the
 * exit code.
 */
#include "running_service.hpp"

#include <charconv>
#include <stdexcept>

namespace pose_service_test {

using namespace std::chrono_literals;

std::string service_program() { return test_support::program_path("pose_service"); }

namespace {

std::vector<std::string> command_line(const std::vector<std::string>& options) {
    // The 30 seconds end a service that a broken test leaves behind.
    std::vector<std::string> args{"pose_service", "--port", "0", "--max-seconds", "30"};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

}  // namespace

std::optional<std::uint16_t> listening_port(std::string_view line) {
    constexpr std::string_view prefix = "pose_service listening on 127.0.0.1:";
    if (!line.starts_with(prefix)) return std::nullopt;
    line.remove_prefix(prefix.size());
    std::uint16_t port = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), port);
    // Refuses an empty number, one over 65535, and anything after the digits, such as "8080x".
    if (ec != std::errc{} || end != line.data() + line.size()) return std::nullopt;
    return port;
}

RunningService::RunningService(const std::vector<std::string>& options)
    : process_(service_program(), command_line(options)) {
    const auto line = process_.read_line(10s);
    const auto port = line ? listening_port(*line) : std::nullopt;
    if (!port) {
        throw std::runtime_error("pose_service did not report its port; got: " +
                                 line.value_or("(nothing)"));
    }
    port_ = *port;
}

int RunningService::stop(int signal_number) { return process_.stop(signal_number, 10s); }

std::size_t count_of(const std::string& haystack, const std::string& needle) {
    std::size_t count = 0;
    // Goes on after the end of each match, so overlapping ones count once: "aa" is in "aaa" one
    // time. The needle must not be empty, or the search would never move on.
    for (auto at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

}  // namespace pose_service_test
