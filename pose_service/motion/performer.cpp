#include "motion/performer.hpp"

#include <numbers>

namespace pose_service {
namespace {

// SplitMix64: a well-mixed 64-bit value for each state, stepping the state on.
std::uint64_t next_mixed(std::uint64_t& state) noexcept {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
}

// A fraction in [0, 1) from the top 53 bits.
double next_fraction(std::uint64_t& state) noexcept {
    return static_cast<double>(next_mixed(state) >> 11) * 0x1.0p-53;
}

struct LatticePoint {
    std::int64_t i = 0, j = 0;
};

// The k-th point of the square spiral: the origin, then ring after ring of
// the points r steps out (8r of them), each ring walked round from its east side.
LatticePoint spiral_point(std::uint64_t k) noexcept {
    if (k == 0) return {};
    std::int64_t r = 1;
    while (static_cast<std::uint64_t>((2 * r + 1) * (2 * r + 1)) <= k) ++r;
    const auto along = static_cast<std::int64_t>(k) - (2 * r - 1) * (2 * r - 1);
    const std::int64_t side = along / (2 * r), step = along % (2 * r);
    switch (side) {
        case 0: return {r, -r + 1 + step};
        case 1: return {r - 1 - step, r};
        case 2: return {-r, r - 1 - step};
        default: return {-r + 1 + step, -r};
    }
}

}  // namespace

Performer performer_for(std::int64_t uid) noexcept {
    if (uid == 0) return {};
    const auto key = static_cast<std::uint64_t>(uid);
    const LatticePoint place = spiral_point(key % place_count);
    std::uint64_t state = key;
    Performer p;
    p.centre_x_m = place_spacing_m * static_cast<double>(place.i) + place_shift_m * (2 * next_fraction(state) - 1);
    p.centre_z_m = place_spacing_m * static_cast<double>(place.j) + place_shift_m * (2 * next_fraction(state) - 1);
    p.heading = 2 * std::numbers::pi * next_fraction(state);
    p.pace = slowest_pace + (fastest_pace - slowest_pace) * next_fraction(state);
    // Anywhere in the walk's 30 s: three laps of 10 s, 25 gait cycles of 1.2 s.
    p.lead_seconds = 30.0 * next_fraction(state);
    return p;
}

}  // namespace pose_service
