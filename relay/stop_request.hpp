// Ctrl-C and SIGTERM (Windows: Ctrl-C and Ctrl-Break) as a request to finish
// cleanly rather than an end of the process: a live recording then still
// writes its BVH file.
#pragma once

#include <chrono>
#include <optional>

namespace relay {

// Call first in main, before any thread starts: on POSIX the signals are
// blocked here, so that every later thread inherits the mask and only the
// waiting thread takes them.
void catch_stop_requests();

// Waits for a stop request or for the time limit; true when a request came.
bool wait_for_stop_request(std::optional<std::chrono::seconds> limit);

// Whether a stop request has come, without waiting: for work that runs on
// the main thread (an offline conversion).
bool stop_requested();

}  // namespace relay
