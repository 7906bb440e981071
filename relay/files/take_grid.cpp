#include "files/take_grid.hpp"

#include <algorithm>
#include <cmath>

namespace relay {
namespace {

// A sender's clock stamps frames as they leave, and a busy sender sends one
// late and the next on time: a frame less than a step after a free slot
// takes it.
class SlotClock {
public:
    SlotClock(double origin_s, double step_s) : origin_s_(origin_s), step_s_(step_s) {}
    std::uint64_t slot(double time_s) noexcept {
        const double position = std::max(0.0, (time_s - origin_s_) / step_s_);
        auto slot = static_cast<std::uint64_t>(std::round(position));
        if (started_ && slot > last_ + 1 && position < static_cast<double>(last_ + 2)) slot = last_ + 1;
        started_ = true;
        last_ = std::max(last_, slot);
        return last_;
    }

private:
    double origin_s_, step_s_;
    std::uint64_t last_ = 0;
    bool started_ = false;
};

}  // namespace

std::vector<std::uint64_t> lay_on_grid(const std::vector<double>& times, double origin_s, double step_s) {
    SlotClock clock(origin_s, step_s);
    std::vector<std::uint64_t> slots(times.size());
    for (std::size_t k = 0; k < times.size(); ++k) slots[k] = clock.slot(times[k]);
    // The service keeps its schedule: after a stall it sends the frames that
    // were due in it at once.
    std::size_t run = 0;  // the first frame of the run of frames on slots[run]
    for (std::size_t k = 1; k <= slots.size(); ++k) {
        if (k < slots.size() && slots[k] == slots[run]) continue;
        if (run > 0) {
            const std::uint64_t free_from = slots[run - 1] + 1, last = slots[run];
            for (std::size_t i = run; i < k; ++i) {
                const std::uint64_t back = static_cast<std::uint64_t>(k - 1 - i);
                slots[i] = last - std::min(back, last - free_from);
            }
        }
        run = k;
    }
    return slots;
}

}  // namespace relay
