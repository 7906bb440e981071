// Every time bound the service keeps. The open WebSocket's own (idle
// connections, the closing handshake) are Beast's suggested server timeouts,
// set where a PoseSession starts (docs/pose_service.md gives them).
#pragma once

#include <chrono>

namespace pose_service {

using namespace std::chrono_literals;

// The upgrade request must arrive, and a refusal be written, within this:
// long enough for any real client, short enough that an idle probe does not
// hold a socket for ever.
inline constexpr std::chrono::seconds upgrade_request_timeout = 30s;

// After a failed accept (say, out of file descriptors) the listener waits
// this long rather than spin on the same error.
inline constexpr std::chrono::milliseconds accept_retry_delay = 100ms;

// At shutdown, how long clients have to answer the close frame.
inline constexpr std::chrono::seconds shutdown_grace = 1s;

// A paced connection whose frames fell further behind than this (the service
// itself held up) starts a new schedule rather than count the gap frame by frame.
inline constexpr std::chrono::seconds catch_up_limit = 1s;

// --drop UID@SECONDS: the longest a dropped uid's connection may stream,
// so that the wait stays a plain timer's.
inline constexpr std::chrono::hours longest_drop_after = 24h;

}  // namespace pose_service
