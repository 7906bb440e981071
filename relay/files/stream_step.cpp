#include "files/stream_step.hpp"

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
    // The runs between gaps, each as long as its steps: a stall that a burst
    // of late frames follows is part of its run (those frames were due in it).
    double covered_s = 0;
    std::size_t intervals = 0;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        const bool burst_follows = k + 1 < steps.size() && steps[k + 1] < median / 2;
        if (median > 0 && steps[k] > gap_steps * median && !burst_follows) continue;
        covered_s += steps[k];
        ++intervals;
    }
    const double step = intervals > 0 ? covered_s / static_cast<double>(intervals) : 0.0;
    return step > 0 ? step : fallback_step_s;
}

}  // namespace relay
