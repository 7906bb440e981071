#include "take/take_player.hpp"

#include "stop_request.hpp"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <thread>

namespace relay {
namespace {

web::ServiceState playing(std::uint64_t frames) {
    web::ServiceState state;
    state.take = true;
    state.record.size = sizeof state.record;
    state.record.connection = ZUMAVO_WS_SDK_OPEN;
    state.record.frames = frames;
    return state;
}

// A frame of one take, due at_s into a loop.
struct DueFrame {
    double at_s;
    std::size_t performer;
    std::uint64_t frame;
};

}  // namespace

int play_takes(const std::vector<takes::ReplayTake>& takes, web::WebServer& web,
               std::optional<std::chrono::seconds> limit) {
    using clock = std::chrono::steady_clock;
    const auto started = clock::now();
    // Every take's frames in the order they are due, each take at its place on the run's clock.
    double run_start_s = takes.front().first_arrival_s();
    for (const takes::ReplayTake& take : takes) run_start_s = std::min(run_start_s, take.first_arrival_s());
    std::vector<DueFrame> schedule;
    // One loop lasts the takes and one mean step more, so that the last frame is seen as long as the others.
    double loop_s = 0;
    for (std::size_t p = 0; p < takes.size(); ++p) {
        const takes::ReplayTake& take = takes[p];
        const double start_s = take.first_arrival_s() - run_start_s;
        for (std::uint64_t k = 0; k < take.size(); ++k) schedule.push_back({start_s + take.arrival_s(k), p, k});
        const double span_s = take.arrival_s(take.size() - 1);
        const double step_s = take.size() > 1 ? span_s / static_cast<double>(take.size() - 1) : 0.0;
        loop_s = std::max(loop_s, start_s + span_s + step_s);
    }
    if (loop_s <= 0) loop_s = 1.0 / 60.0;
    std::stable_sort(schedule.begin(), schedule.end(),
                     [](const DueFrame& a, const DueFrame& b) { return a.at_s < b.at_s; });

    std::vector<std::uint64_t> played(takes.size(), 0);
    auto loop_start = started;
    auto last_state = started;
    for (std::size_t p = 0; p < takes.size(); ++p) web.publish_state(p, playing(0));
    for (std::size_t i = 0;; ++i) {
        if (i == schedule.size()) {
            i = 0;
            loop_start += std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(loop_s));
        }
        const DueFrame& next = schedule[i];
        const auto due =
            loop_start + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(next.at_s));
        // Sleeps in short slices, so that a stop request is seen within one.
        for (;;) {
            if (stop_requested()) return 0;
            const auto now = clock::now();
            if (limit && now - started >= *limit) return 0;
            if (now >= due) break;
            std::this_thread::sleep_for(std::min<clock::duration>(due - now, stop_poll_interval));
        }
        web.offer(next.performer, takes[next.performer].frame(next.frame));
        ++played[next.performer];
        if (clock::now() - last_state >= std::chrono::milliseconds(500)) {
            for (std::size_t p = 0; p < takes.size(); ++p) web.publish_state(p, playing(played[p]));
            last_state = clock::now();
        }
    }
}

}  // namespace relay
