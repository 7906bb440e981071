// The benchmark program's command line and the run sizes it implies.
#pragma once

#include "ingest_cases.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct BenchOptions {
    bool quick = false;
    std::vector<std::string> filters;  // case names or parts of them; empty runs every case
    int rounds = 4;
    bool rounds_given = false;
    std::string plot_data_dir;  // "" writes no plot data
    std::string bin_dir;        // where pose_service and pose_client live
    std::string program;        // how this program was started, for the reproduce lines

    IngestSettings ingest;
    // Frames per latency case per round. Over the default 4 rounds: 10,000
    // frames at 240 Hz (42 s; p99.9 is then the 10th largest) and 100,000 at
    // 10 kHz (10 s; 100 frames beyond p99.9).
    std::uint32_t frames_240hz = 2'500;
    std::uint32_t frames_10khz = 25'000;
    int client_seconds = 10;
    double client_rate_hz = 60;

    bool selected(const std::string& case_name) const;
    // The command that runs only the named cases with the same sizes.
    std::string reproduce(const std::string& case_names) const;
};

// nullopt and an exit code when the program should end at once (--help, a bad option).
struct ParsedOptions {
    std::optional<BenchOptions> options;
    int exit_code = 0;
};

ParsedOptions parse_bench_options(int argc, char** argv);

}  // namespace bench
