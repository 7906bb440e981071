// pose_service for one test: on 127.0.0.1, on a port the system picks, and
// ending by itself (--max-seconds) even if a crashed test never stops it.
#pragma once

#include "process.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

std::string pose_service_program();

// The port in "pose_service listening on 127.0.0.1:PORT", nullopt for any other line.
std::optional<std::uint16_t> listening_port(std::string_view line);

class PoseService {
public:
    // Starts pose_service with options after the loopback, port-0 and time-limit
    // options, and waits for its listening line. Throws if it does not come.
    explicit PoseService(const std::vector<std::string>& options = {});
    // The same on a chosen port: a service started again where an earlier one listened.
    PoseService(std::uint16_t port, const std::vector<std::string>& options);

    std::uint16_t port() const { return port_; }
    BackgroundProcess& process() { return process_; }

    // Sends signal and waits for the exit; standard error is then complete.
    int stop(int signal_number);
    const std::string& err() const { return process_.err(); }

    // Stops the service (SIGTERM) and returns its standard error: one line per
    // connection and per registration.
    std::string stop_and_log();

private:
    BackgroundProcess process_;
    std::uint16_t port_ = 0;
};

// A loopback port on which nothing listens: bound, then released.
std::uint16_t refused_port();

// How often needle occurs in haystack.
std::size_t count_of(const std::string& haystack, const std::string& needle);

}  // namespace test_support
