// The time bounds the library keeps. Every wait inside the library uses one of
// these; a handle takes them as one value so that tests of the core can
// shorten them all, and the library itself always runs with library_timeouts.
// lookup_linger, wake_budget and busy_window belong to the process, not to a handle: they
// are read from library_timeouts alone.
#pragma once

#include <chrono>

namespace zumavo_sdk {

using namespace std::chrono_literals;

// The liveness check counts silent periods (see Timeouts::liveness_check_period).
inline constexpr int silent_checks_before_ping = 3;  // half the idle timeout
inline constexpr int silent_checks_before_drop = 6;  // the idle timeout

struct Timeouts {
    // Name lookup, TCP connect and the WebSocket opening handshake together.
    std::chrono::milliseconds open = 3s;

    // The WebSocket closing handshake started by close(): the peer has this long to answer.
    std::chrono::milliseconds close_handshake = 1s;

    // How long a connection may receive nothing before it is declared dead. A ping
    // goes out after half of it, so only a peer that answers nothing is dropped.
    std::chrono::milliseconds idle = 3s;

    // Sending the foot registration message.
    std::chrono::milliseconds send = 2s;

    // Waits of the calling thread for the I/O thread, beyond the bounds above. They
    // only matter if the I/O thread is slow to notice its own timers.
    std::chrono::milliseconds thread_stop_margin = 500ms;

    // Reconnection after an unexpected close (reconnect_backoff.hpp has the rule):
    // attempt n waits between half of and the whole of min(first_step * 2^n,
    // max_step), so the first within 100 to 200 ms and none beyond 2 s; the
    // steps start again only after a connection has stayed up for reset_after.
    std::chrono::milliseconds reconnect_first_step = 200ms;
    std::chrono::milliseconds reconnect_max_step = 2s;
    std::chrono::milliseconds reconnect_reset_after = 2s;

    // The liveness check looks at the count of received messages (whole data
    // messages and control frames) this often. A single timer at this pace
    // instead of one re-armed per message keeps timer calls off the frame path;
    // a sixth of the idle timeout keeps the ping and the drop within a sixth of
    // it of their times (silence is counted in whole periods).
    constexpr std::chrono::milliseconds liveness_check_period() const { return idle / silent_checks_before_drop; }

    // The estimate of the service's clock (link/service_clock.hpp): a ping
    // with our send time goes out when a link opens and then at the first
    // liveness check this long after the last, so about once a second; the
    // smallest round trip and frame delay are kept over the last clock_window.
    std::chrono::milliseconds clock_ping_period = 1s;
    std::chrono::milliseconds clock_window = 30s;

    // The name-lookup thread stays this long after its last lookup, so that a
    // program that opens many handles in a row gets one thread, not one each.
    std::chrono::milliseconds lookup_linger = 500ms;

    // The most an I/O thread may hold frames back so that one wake serves
    // many links (io_pool.cpp); it would add at most this to a frame's age,
    // whatever the number of links. 0: frames are never held back, since a
    // service's ticks already bring many links' frames together and a budget
    // measured no saving (docs/performance.md); ZUMAVO_WS_SDK_WAKE_BUDGET_US
    // measures others.
    std::chrono::microseconds wake_budget = 0us;

    // An I/O thread's busy share is measured over this much of the recent
    // past (busy_share.hpp): a new handle goes to a thread that spent less
    // than half of it in its handlers (io_pool.cpp).
    std::chrono::milliseconds busy_window = 1s;
};

inline constexpr Timeouts library_timeouts{};

}  // namespace zumavo_sdk
