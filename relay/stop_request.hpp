// Ctrl-C and SIGTERM (Windows: Ctrl-C and Ctrl-Break) as a request to finish
// cleanly rather than an end of the process: a live recording then still
// writes its BVH file.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace relay {

// Call first in main, before any thread starts: on POSIX the signals are
// blocked here, so that every later thread inherits the mask and only the
// waiting thread takes them; SIGPIPE and SIGXFSZ are ignored, so that a
// write past a file size limit fails with an error rather than ending the
// process.
void catch_stop_requests();

// How often a wait looks at its `ended` condition.
inline constexpr std::chrono::milliseconds stop_poll_interval{100};

// Waits for a stop request, the time limit, or `ended` to turn true (looked
// at every stop_poll_interval); true when a request came.
bool wait_for_stop_request(std::optional<std::chrono::seconds> limit, const std::function<bool()>& ended);

// Whether a stop request has come, without waiting: for work that runs on
// the main thread (an offline conversion).
bool stop_requested();

}  // namespace relay
