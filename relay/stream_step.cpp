/*
 * Estimates a stream's regular step as the mean of its time differences with long gaps left out,
 * judged against the median, which a few pauses barely move.
 */
#include "stream_step.hpp"

#include <algorithm>

namespace relay {

double nominal_step_s(const std::vector<double>& times) {
    if (times.size() < 2) return fallback_step_s;
    std::vector<double> steps(times.size() - 1);
    for (std::size_t k = 1; k < times.size(); ++k) steps[k - 1] = std::max(0.0, times[k] - times[k - 1]);
    std::vector<double> sorted = steps;
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    const double median = *middle;
    double sum = 0;
    std::size_t count = 0;
    for (const double step : steps) {
        // A median of 0 gives no scale for a gap, so every step counts: times 0, 0, 0, 0.3 give a
        // mean of 0.1.
        if (median > 0 && step > gap_steps * median) continue;
        sum += step;
        ++count;
    }
    const double mean = count > 0 ? sum / static_cast<double>(count) : 0.0;
    return mean > 0 ? mean : fallback_step_s;
}

}  // namespace relay
