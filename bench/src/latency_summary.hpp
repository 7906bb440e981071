// Percentiles of a latency sample and its distribution as plot data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct LatencySummary {
    std::size_t samples = 0;
    double p50_us = 0;
    double p99_us = 0;
    double p999_us = 0;
    double max_us = 0;
};

// Nearest-rank percentiles; sorts samples.
LatencySummary summarize_latency(std::vector<std::int64_t>& samples_ns);

// Writes "latency_us exceedance" rows (the fraction of samples at or above
// each latency) for a log-log plot of the whole distribution, tail included.
// sorted_ns must be sorted. False when the file cannot be written.
bool write_exceedance(const std::vector<std::int64_t>& sorted_ns, const std::string& path);

}  // namespace bench
