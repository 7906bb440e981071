// pose_service started in the background on an ephemeral loopback port,
// with --max-seconds as a safety net should a test forget to stop it.
#pragma once

#include "process.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pose_service_test {

using namespace std::chrono_literals;

std::string service_program();

// The port in "pose_service listening on 127.0.0.1:PORT", nullopt for any other line.
std::optional<std::uint16_t> listening_port(std::string_view line);

class RunningService {
public:
    explicit RunningService(const std::vector<std::string>& options = {});

    std::uint16_t port() const { return port_; }
    test_support::BackgroundProcess& process() { return process_; }
    // Sends signal and waits for the exit; standard error is then complete.
    int stop(int signal_number);
    const std::string& err() const { return process_.err(); }

private:
    test_support::BackgroundProcess process_;
    std::uint16_t port_ = 0;
};

// How many times needle occurs in haystack.
std::size_t count_of(const std::string& haystack, const std::string& needle);

}  // namespace pose_service_test
