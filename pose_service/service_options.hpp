// What the command line asks of the service: where to listen, how fast to
// send, and which faults to act out for tests and benchmarks.
#pragma once

#include "injected_message.hpp"

#include <zumavo_ws_sdk.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pose_service {

enum class StreamEnd { close, drop };

struct ServiceOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = ZUMAVO_WS_SDK_DEFAULT_PORT;
    double rate_hz = 60.0;
    std::optional<std::uint64_t> frames;  // frames per connection before it ends
    StreamEnd end = StreamEnd::close;
    std::vector<InjectedKind> inject;  // distinct kinds, in the order first given
    std::uint64_t inject_every = 1;
    bool stall_handshake = false;
    bool reject_handshake = false;
    std::optional<std::uint64_t> silent_after;  // frames before the connection goes silent
    bool flood = false;
    double max_seconds = 0.0;  // 0: run until a signal
    // Take files to stream instead of the walk: one for every uid without its own, and uids' own.
    std::optional<std::string> replay;
    std::map<std::int64_t, std::string> replay_by_uid;
    // Each connection of these uids is dropped (TCP closed, no close frame) this long after it opened.
    std::map<std::int64_t, std::chrono::steady_clock::duration> drop_after;
    // The frames' stamps, for the estimate of our clock on the client's side:
    // our wall clock off by clock_offset_ms (positive: ahead), and each frame
    // stamped send_delay_ms before it goes out, as if it waited that long.
    std::int64_t clock_offset_ms = 0;
    std::uint64_t send_delay_ms = 0;
};

// Either options to run with, or the exit status to end with at once (0 after
// --help, 2 after a bad option; the parser has then written its message).
struct ParsedCommandLine {
    std::optional<ServiceOptions> options;
    int exit_code = 0;
};

ParsedCommandLine parse_command_line(int argc, const char* const* argv);

}  // namespace pose_service
