// The time bounds the library keeps. Every wait inside the library uses one of these.
#pragma once

#include <chrono>

namespace zumavo_sdk {

using namespace std::chrono_literals;

// Name lookup, TCP connect and the WebSocket opening handshake together.
inline constexpr std::chrono::milliseconds open_timeout = 3s;

// The WebSocket closing handshake started by close(): the peer has this long to answer.
inline constexpr std::chrono::milliseconds close_handshake_timeout = 1s;

// How long a connection may receive nothing before it is declared dead. A ping
// goes out after half of it, so only a peer that answers nothing is dropped.
inline constexpr std::chrono::milliseconds idle_timeout = 3s;

// The liveness check looks at the count of received messages (whole data
// messages and control frames) this often. A single
// timer at this pace instead of one re-armed per message keeps timer calls off
// the frame path; a sixth of the idle timeout keeps the ping and the drop within
// half a second of their times (silence is counted in whole periods).
inline constexpr std::chrono::milliseconds liveness_check_period = idle_timeout / 6;
inline constexpr int silent_checks_before_ping = 3;  // half the idle timeout
inline constexpr int silent_checks_before_drop = 6;  // the idle timeout

// Sending the foot registration message.
inline constexpr std::chrono::milliseconds send_timeout = 2s;

// Waits of the calling thread for the I/O thread, beyond the bounds above. They
// only matter if the I/O thread is slow to notice its own timers.
inline constexpr std::chrono::milliseconds thread_stop_margin = 500ms;

// Reconnection after an unexpected close (reconnect_backoff.hpp has the rule):
// attempt n waits between half of and the whole of min(200 ms * 2^n, 2 s), so
// the first within 100 to 200 ms and none beyond 2 s; the steps start again
// only after a connection has stayed up for 2 s.
inline constexpr std::chrono::milliseconds reconnect_first_step = 200ms;
inline constexpr std::chrono::milliseconds reconnect_max_step = 2s;
inline constexpr std::chrono::milliseconds reconnect_reset_after = reconnect_max_step;

}  // namespace zumavo_sdk
