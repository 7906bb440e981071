// What the options ask of every connection, counted in the frames it has
// sent: when it ends and how, when it falls silent, and after which frames
// the injected messages go. Injected messages are no frames and count for none.
#pragma once

#include "service_options.hpp"

#include <cstdint>

namespace pose_service {

enum class NextStep {
    send_frames,
    close_after_frames,  // --frames reached, --end close
    drop_after_frames,   // --frames reached, --end drop
    go_silent,           // --silent-after reached
};

// What follows once `sent` frames have gone.
NextStep next_step(const ServiceOptions& options, std::uint64_t sent) noexcept;

// How many frames may go before the next step other than frames: the end,
// silence or an injection.
std::uint64_t frames_before_next_event(const ServiceOptions& options, std::uint64_t sent) noexcept;

// Whether the injected messages go now, `sent` frames having gone.
bool injection_due(const ServiceOptions& options, std::uint64_t sent) noexcept;

}  // namespace pose_service
