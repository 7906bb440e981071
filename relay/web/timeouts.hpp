// Every time bound the web server keeps (docs/viewer.md gives them to users).
#pragma once

#include <chrono>

namespace relay::web {

using namespace std::chrono_literals;

// An HTTP request must be complete, and its answer written, within this; an
// idle connection or a request half sent is closed without an answer.
inline constexpr std::chrono::seconds request_timeout = 10s;

// After a refusal the server reads and drops what the client still sends for
// this long, so that closing does not reset the connection before the answer
// has been read.
inline constexpr std::chrono::seconds drain_time = 1s;

// The WebSocket's opening handshake, once the upgrade request has been read.
inline constexpr std::chrono::seconds handshake_timeout = 10s;

// A browser that answers nothing for this long is closed; a ping goes out
// after half of it.
inline constexpr std::chrono::seconds idle_timeout = 10s;

// A browser that keeps sending but stops reading keeps the pings' idle timer
// from firing: its writes are what time out, when one has been under way for
// this long.
inline constexpr std::chrono::seconds write_timeout = 10s;

// What a browser sends is counted over windows of this length (the flood
// limit is per window).
inline constexpr std::chrono::seconds incoming_window = 1s;

// The server's regular beat: it looks for states to send and writes that
// have been under way too long this often.
inline constexpr std::chrono::milliseconds tick_interval = 250ms;

// Every performer's state goes out at least this often, changed or not: it
// carries the relay's clock and the skipped count. A whole number of ticks.
inline constexpr std::chrono::milliseconds state_interval = 1s;
static_assert(state_interval % tick_interval == std::chrono::milliseconds::zero());

// After a failed accept (out of file descriptors, say) the server waits this
// long rather than spin on the same error.
inline constexpr std::chrono::milliseconds accept_retry_delay = 100ms;

}  // namespace relay::web
