/*
 * Reduces latency samples to percentiles and writes their distribution for plotting.
 * summarize_latency sorts the caller's vector in place, and that order is what write_exceedance
 * needs.
 */
#include "latency_summary.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace bench {

namespace {

double percentile_us(const std::vector<std::int64_t>& sorted_ns, double fraction) {
    const auto n = sorted_ns.size();
    auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(n)));
    // For 5 samples and 0.50, 2.5 rounds up to rank 3, stored at index 2. The clamp needs at least
    // one sample, so the caller returns early on an empty vector.
    rank = std::clamp<std::size_t>(rank, 1, n);
    return static_cast<double>(sorted_ns[rank - 1]) / 1000.0;
}

}  // namespace

LatencySummary summarize_latency(std::vector<std::int64_t>& samples_ns) {
    LatencySummary summary;
    summary.samples = samples_ns.size();
    if (samples_ns.empty()) return summary;
    std::sort(samples_ns.begin(), samples_ns.end());
    summary.p50_us = percentile_us(samples_ns, 0.50);
    summary.p99_us = percentile_us(samples_ns, 0.99);
    summary.p999_us = percentile_us(samples_ns, 0.999);
    summary.max_us = static_cast<double>(samples_ns.back()) / 1000.0;
    return summary;
}

bool write_exceedance(const std::vector<std::int64_t>& sorted_ns, const std::string& path) {
    std::ofstream out(path);
    if (!out) return false;
    const auto n = sorted_ns.size();
    out << "# latency_us fraction_of_samples_at_or_above\n";
    // Every sample in the top thousand, then about 200 points per decade below.
    std::size_t i = 0;
    while (i < n) {
        const std::size_t at_or_above = n - i;
        out << static_cast<double>(sorted_ns[i]) / 1000.0 << ' '
            << static_cast<double>(at_or_above) / static_cast<double>(n) << '\n';
        // With 10,000 samples left the step is 50; from 1000 down it is 1, so the maximum gets its
        // own row.
        i += at_or_above > 1000 ? std::max<std::size_t>(1, at_or_above / 200) : 1;
    }
    return static_cast<bool>(out);
}

}  // namespace bench
