#include "service_options.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <iostream>
#include <string>
#include <vector>

namespace pose_service {
namespace {

// A year either way: any clock a test or a demo needs, far from the stamp's range.
constexpr std::int64_t max_stamp_shift_ms = 366LL * 24 * 3600 * 1000;

// CLI11 reads "-1" into an unsigned integer as its wrapped value and saturates
// overflows; only digits that fit pass here.
CLI::Validator whole_number(std::uint64_t minimum) {
    return CLI::Validator{
        [minimum](std::string& text) -> std::string {
            std::uint64_t value = 0;
            const char* end = text.data() + text.size();
            const auto [stop, ec] = std::from_chars(text.data(), end, value);
            if (!text.empty() && ec == std::errc{} && stop == end && value >= minimum) return {};
            return "expected a whole number " + std::to_string(minimum) + " or more, got " + text;
        },
        minimum == 0 ? "N>=0" : "N>=" + std::to_string(minimum)};
}

// Values CLI11 reads in another form than the options keep, and whether they were given.
struct RawValues {
    std::uint64_t frames = 0;
    CLI::Option* frames_option = nullptr;
    std::string end_name = "close";
    std::vector<std::string> inject_names;
    std::uint64_t silent_after = 0;
    CLI::Option* silent_option = nullptr;
    std::string replay;
    CLI::Option* replay_option = nullptr;
};

// Where to listen, how fast to send, and how many frames.
void add_stream_options(CLI::App& app, ServiceOptions& options, RawValues& raw) {
    app.add_option("--host", options.host, "Address or name to listen on")->capture_default_str();
    app.add_option("--port", options.port, "TCP port to listen on; 0 picks a free one")
        ->capture_default_str();
    app.add_option("--rate", options.rate_hz, "Frames per second per connection")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    raw.frames_option =
        app.add_option("--frames", raw.frames, "Each connection gets N frames, then ends as --end says")
            ->check(whole_number(0));
    app.add_option("--end", raw.end_name,
                   "How a connection ends after --frames: close (WebSocket close frame) or drop "
                   "(TCP closed without a close frame)")
        ->check(CLI::IsMember({"close", "drop"}))
        ->capture_default_str();
}

// The faults acted out for tests, and the flood for benchmarks.
void add_fault_options(CLI::App& app, ServiceOptions& options, RawValues& raw) {
    app.add_option(
           "--inject", raw.inject_names,
           "Send a malformed message: short (407-byte binary), long (409-byte binary), text, "
           "oversize (70000-byte binary); repeatable")
        ->check(CLI::IsMember({"short", "long", "text", "oversize"}))
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--inject-every", options.inject_every,
                   "Send the injected messages after every N-th frame")
        ->check(whole_number(1))
        ->capture_default_str();
    auto* stall = app.add_flag("--stall-handshake", options.stall_handshake,
                               "Accept connections but never answer the WebSocket upgrade");
    auto* reject = app.add_flag("--reject-handshake", options.reject_handshake,
                                "Answer the WebSocket upgrade with HTTP 403 Forbidden");
    stall->excludes(reject);
    raw.silent_option = app.add_option("--silent-after", raw.silent_after,
                                       "After N frames stop sending and reading (pings go "
                                       "unanswered); the socket stays open")
                            ->check(whole_number(0));
    app.add_flag("--flood", options.flood, "Send frames as fast as the socket takes them");
}

// How long the service runs, and what it streams.
void add_run_options(CLI::App& app, ServiceOptions& options, RawValues& raw) {
    app.add_option("--max-seconds", options.max_seconds,
                   "Shut down by itself after S seconds; 0 runs until SIGINT or SIGTERM")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    raw.replay_option =
        app.add_option("--replay", raw.replay,
                       "Stream the take in FILE (a .npy written by python -m zumavo record) at "
                       "its recorded timing, looping, instead of the synthetic walk")
            ->option_text("FILE");
}

// The frames' stamps, as another machine's clock or a slow sender would make them.
void add_stamp_options(CLI::App& app, ServiceOptions& options) {
    app.add_option("--clock-offset-ms", options.clock_offset_ms,
                   "Stamp frames as a machine whose wall clock is MS milliseconds ahead (negative: "
                   "behind, e.g. --clock-offset-ms=-5000) would")
        ->option_text("MS")
        ->check(CLI::Range(-max_stamp_shift_ms, max_stamp_shift_ms))
        ->capture_default_str();
    app.add_option("--send-delay-ms", options.send_delay_ms,
                   "Stamp each frame MS milliseconds before it is sent, as a service whose frames "
                   "wait that long to leave would")
        ->option_text("MS")
        ->check(whole_number(0))
        ->check(CLI::Range(std::int64_t{0}, max_stamp_shift_ms))
        ->capture_default_str();
}

void apply_raw_values(const RawValues& raw, ServiceOptions& options) {
    options.end = raw.end_name == "drop" ? StreamEnd::drop : StreamEnd::close;
    if (raw.frames_option->count() > 0) options.frames = raw.frames;
    if (raw.silent_option->count() > 0) options.silent_after = raw.silent_after;
    if (raw.replay_option->count() > 0) options.replay = raw.replay;
    for (const auto& name : raw.inject_names) {
        const auto kind = injected_kind_from_name(name);
        if (kind && std::find(options.inject.begin(), options.inject.end(), *kind) ==
                        options.inject.end()) {
            options.inject.push_back(*kind);
        }
    }
}

}  // namespace

ParsedCommandLine parse_command_line(int argc, const char* const* argv) {
    ServiceOptions options;
    RawValues raw;
    CLI::App app{
        "Pose service simulator: streams a synthetic walking motion as 408-byte pose "
        "frames to every WebSocket client at ws://HOST:PORT/pose?app=NAME&uid=ID, and acts "
        "out faults on request.",
        "pose_service"};
    add_stream_options(app, options, raw);
    add_fault_options(app, options, raw);
    add_run_options(app, options, raw);
    add_stamp_options(app, options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e, std::cout, std::cerr);
        return {std::nullopt, code == static_cast<int>(CLI::ExitCodes::Success) ? 0 : 2};
    }
    apply_raw_values(raw, options);
    return {std::move(options), 0};
}

}  // namespace pose_service
