// Everything one run measured, gathered round by round, and its report.
#pragma once

#include "bench_options.hpp"
#include "client_usage.hpp"
#include "ingest_cases.hpp"
#include "latency_cases.hpp"
#include "machine_info.hpp"
#include "relay_cases.hpp"
#include "viewer_cases.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct LatencyRate {
    std::string label;  // "240hz"
    double rate_hz = 0;
    std::uint32_t frames_per_round = 0;
};

// One latency case over all rounds: the samples pooled, the costs summed.
struct LatencyPool {
    std::vector<std::int64_t> from_scheduled_ns;
    std::vector<std::int64_t> from_write_ns;
    std::uint64_t frames = 0;
    std::uint64_t sequence_gaps = 0;
    double receiver_cpu_s = 0;
    double wall_s = 0;
    std::vector<std::string> errors;

    void add(LatencySample&& sample);
};

struct BenchResults {
    MachineInfo machine;
    std::string load_at_start;
    std::string load_at_end;
    std::map<IngestVariant, std::vector<IngestSample>> ingest;  // one per round
    std::map<std::string, LatencyPool> latency;                  // by case name
    std::optional<ClientUsage> client;
    std::optional<RelaySample> relay;
    std::vector<ViewerSample> viewer;  // 0, 1 and 4 browsers
};

std::string latency_case_name(const LatencyRate& rate, LatencyVariant variant);

// Prints every figure with the command that reproduces it, the ratios and the
// targets. False when a case failed to run or lost frames (not for a missed target).
bool print_report(BenchResults& results, const BenchOptions& options,
                  const std::vector<LatencyRate>& rates);

}  // namespace bench
