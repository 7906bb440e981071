/*
 * Pure functions of the options and a connection's frame count; the count of frames still allowed
 * relies on next_step having been asked first.
 */
#include "streams/stream_plan.hpp"

#include <algorithm>
#include <limits>

namespace pose_service {

NextStep next_step(const ServiceOptions& options, std::uint64_t sent) noexcept {
    // Tested before silence, so the end wins when both limits are reached at the same count.
    if (options.frames && sent >= *options.frames) {
        return options.end == StreamEnd::close ? NextStep::close_after_frames : NextStep::drop_after_frames;
    }
    if (options.silent_after && sent >= *options.silent_after) return NextStep::go_silent;
    return NextStep::send_frames;
}

std::uint64_t frames_before_next_event(const ServiceOptions& options, std::uint64_t sent) noexcept {
    std::uint64_t count = std::numeric_limits<std::uint64_t>::max();
    // Needs sent below the limit, or the unsigned difference wraps. With frames 100, inject_every
    // 30 and sent 70, the candidates are 30 and 20, so 20 may go.
    if (options.frames) count = std::min(count, *options.frames - sent);
    if (options.silent_after) count = std::min(count, *options.silent_after - sent);
    if (!options.inject.empty()) count = std::min(count, options.inject_every - sent % options.inject_every);
    return count;
}

bool injection_due(const ServiceOptions& options, std::uint64_t sent) noexcept {
    return !options.inject.empty() && sent % options.inject_every == 0;
}

}  // namespace pose_service
