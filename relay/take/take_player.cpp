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

}  // namespace

int play_take(const takes::ReplayTake& take, web::WebServer& web, std::optional<std::chrono::seconds> limit) {
    using clock = std::chrono::steady_clock;
    const auto started = clock::now();
    const std::uint64_t count = take.size();
    // One loop lasts the take and one mean step more, so that the last frame is seen as long as the others.
    const double span_s = take.arrival_s(count - 1);
    const double loop_s = count > 1 ? span_s + span_s / static_cast<double>(count - 1) : 1.0 / 60.0;
    std::uint64_t played = 0;
    auto loop_start = started;
    auto last_state = started;
    web.publish_state(0, playing(0));
    for (std::uint64_t k = 0;; ++k) {
        if (k == count) {
            k = 0;
            loop_start += std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(loop_s));
        }
        const auto due =
            loop_start + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(take.arrival_s(k)));
        // Sleeps in short slices, so that a stop request is seen within one.
        for (;;) {
            if (stop_requested()) return 0;
            const auto now = clock::now();
            if (limit && now - started >= *limit) return 0;
            if (now >= due) break;
            std::this_thread::sleep_for(std::min<clock::duration>(due - now, stop_poll_interval));
        }
        web.offer(0, take.frame(k));
        ++played;
        if (clock::now() - last_state >= std::chrono::milliseconds(500)) {
            web.publish_state(0, playing(played));
            last_state = clock::now();
        }
    }
}

}  // namespace relay
