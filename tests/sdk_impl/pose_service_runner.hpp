// A pose_service for one test: on 127.0.0.1, on a port the system picks, and
// ending by itself even if the test never stops it.
#pragma once

#include <process.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

class PoseService {
public:
    // Starts bin/pose_service with args after the loopback, port-0 and time-limit
    // options, and waits for its listening line. Throws if it does not come.
    explicit PoseService(const std::vector<std::string>& args = {});

    std::uint16_t port() const { return port_; }

    // Stops the service (SIGTERM) and returns its standard error: one line per
    // connection and per registration.
    std::string stop_and_log();

private:
    BackgroundProcess process_;
    std::uint16_t port_ = 0;
};

// A loopback port on which nothing listens: bound, then released.
std::uint16_t refused_port();

// How often text occurs in log.
std::size_t count_of(const std::string& log, const std::string& text);

}  // namespace test_support
