/*
 * Turns the command line into a ServiceOptions, or into an exit status when the program should end
 * at once. parse_command_line first registers the options with CLI11, some bound straight to
 * ServiceOptions fields and the rest to a RawValues that holds them as typed. After a successful
 * parse, apply_raw_values, apply_replay and apply_drop convert those raw values, and a refusal
 * from either of the last two ends the run like a parse error. CLI11 keeps references to both
 * structs, so they have to outlive the parse.
 */
#include "service_options.hpp"

#include "timeouts.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace pose_service {
namespace {

// A year either way: any clock a test or a demo needs, far from the stamp's range.
constexpr std::int64_t max_stamp_shift_ms = 366LL * 24 * 3600 * 1000;

// CLI11 reads "-1" into an unsigned integer as its wrapped value and saturates
// overflows; only digits that fit pass here.
CLI::Validator whole_number(std::uint64_t minimum) {
    // CLI11 takes an empty string from a validator as acceptance and any other text as the error
    // message. The second argument is the label shown in the help.
    return CLI::Validator{
        [minimum](std::string& text) -> std::string {
            std::uint64_t value = 0;
            const char* end = text.data() + text.size();
            const auto [stop, ec] = std::from_chars(text.data(), end, value);
            // All conditions count: "12x" parses to 12 but stops before the end, "-1" fails
            // because an unsigned from_chars takes no sign, and a number above 64 bits consumes
            // all its digits yet sets ec.
            if (!text.empty() && ec == std::errc{} && stop == end && value >= minimum) return {};
            return "expected a whole number " + std::to_string(minimum) + " or more, got " + text;
        },
        minimum == 0 ? "N>=0" : "N>=" + std::to_string(minimum)};
}

// Values CLI11 reads in another form than the options keep, and whether they were given.
struct RawValues {
    std::uint64_t frames = 0;
    // Owned by the CLI::App and valid only while it lives. Its count tells "--frames 0" from no
    // --frames at all, which the value 0 alone cannot.
    CLI::Option* frames_option = nullptr;
    std::string end_name = "close";
    std::vector<std::string> inject_names;
    std::uint64_t silent_after = 0;
    CLI::Option* silent_option = nullptr;
    std::vector<std::string> replay;
    std::vector<std::string> drop;
};

// Where to listen, how fast to send, and how many frames.
void add_stream_options(CLI::App& app, ServiceOptions& options, RawValues& raw) {
    // capture_default_str copies the field's current value into the help text, so the defaults
    // shown are the initializers in ServiceOptions.
    app.add_option("--host", options.host, "Address or name to listen on")->capture_default_str();
    app.add_option("--port", options.port, "TCP port to listen on; 0 picks a free one")
        ->capture_default_str();
    app.add_option("--rate", options.rate_hz, "Frames per second per connection")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    // Zero is allowed: a session compares its sent count with the limit before each frame, so it
    // ends without sending one.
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
    // A vector option would otherwise swallow several following arguments. Here each --inject
    // takes exactly one name, and TakeAll gathers the repeats: "--inject text --inject short"
    // yields both, in that order.
    app.add_option(
           "--inject", raw.inject_names,
           "Send a malformed message: short (407-byte binary), long (409-byte binary), text, "
           "oversize (70000-byte binary); repeatable")
        ->check(CLI::IsMember({"short", "long", "text", "oversize"}))
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // The minimum is 1 because the session uses this number as the divisor of a remainder, where
    // zero would be undefined.
    app.add_option("--inject-every", options.inject_every,
                   "Send the injected messages after every N-th frame")
        ->check(whole_number(1))
        ->capture_default_str();
    auto* stall = app.add_flag("--stall-handshake", options.stall_handshake,
                               "Accept connections but never answer the WebSocket upgrade");
    auto* reject = app.add_flag("--reject-handshake", options.reject_handshake,
                                "Answer the WebSocket upgrade with HTTP 403 Forbidden");
    // Giving both flags is a parse error, since one withholds the answer that the other sends.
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
    // Stays raw text here, because telling a plain file from UID=FILE takes more than a CLI11
    // check; apply_replay does it after the parse.
    app.add_option("--replay", raw.replay,
                   "Stream the take in FILE (a .npy written by python -m zumavo record) at its recorded "
                   "timing, looping, instead of the synthetic walk: to every uid without a take of its "
                   "own, or with UID= to that uid only; repeatable")
        ->option_text("[UID=]FILE")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--drop", raw.drop,
                   "Drop each connection of uid UID (TCP closed without a close frame) SECONDS after "
                   "it opened; repeatable")
        ->option_text("UID@SECONDS")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// A uid as the request target carries it: a signed 64-bit decimal.
std::optional<std::int64_t> uid_from(std::string_view text) {
    // A leading minus is accepted, but a plus sign, spaces, trailing characters and values outside
    // 64 bits all give nullopt.
    std::int64_t uid = 0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, uid);
    if (text.empty() || ec != std::errc{} || stop != end) return std::nullopt;
    return uid;
}

// "--replay FILE" and "--replay UID=FILE" into the options; the reason for a refusal, or empty.
// Before the first '=' is a uid, unless it holds a folder separator: "./a=b.npy" is a file.
std::string apply_replay(const std::vector<std::string>& values, ServiceOptions& options) {
    for (const std::string& value : values) {
        const auto equals = value.find('=');
        const std::string_view before = std::string_view{value}.substr(0, equals);
        // Without an '=' the whole value is a file. "7=walk.npy" goes on as uid 7, "./a=b.npy" is
        // a file because of the slash, and "a=b.npy" is refused below since "a" is no uid. Only
        // the first '=' splits, so a path after the uid may contain more of them.
        if (equals == std::string::npos || before.find_first_of("/\\") != std::string_view::npos) {
            if (options.replay) return "--replay " + value + ": a take for every uid is given twice";
            options.replay = value;
            continue;
        }
        const auto uid = uid_from(before);
        if (!uid) return "--replay " + value + ": not a uid before '=': " + std::string{before};
        // emplace leaves an existing entry alone and reports false, which is how a repeat is
        // noticed. Uids compare as numbers, so "7=" and "07=" collide.
        if (!options.replay_by_uid.emplace(*uid, value.substr(equals + 1)).second) {
            return "--replay " + value + ": uid " + std::to_string(*uid) + " is given a take twice";
        }
    }
    return {};
}

// "--drop UID@SECONDS" into the options; the reason for a refusal, or empty.
std::string apply_drop(const std::vector<std::string>& values, ServiceOptions& options) {
    using Seconds = std::chrono::duration<double>;
    const double longest = std::chrono::duration_cast<Seconds>(longest_drop_after).count();
    for (const std::string& value : values) {
        const auto at = value.find('@');
        if (at == std::string::npos) return "--drop " + value + ": expected UID@SECONDS";
        const auto uid = uid_from(std::string_view{value}.substr(0, at));
        if (!uid) return "--drop " + value + ": not a uid before '@': " + value.substr(0, at);
        const std::string_view text = std::string_view{value}.substr(at + 1);
        double seconds = 0;
        // The fixed format takes "2.5" but stops at the exponent of "1e3", which the end check
        // below then refuses.
        const auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds,
                                                std::chars_format::fixed);
        // Written as !(seconds > 0) so that "nan", which from_chars accepts, is refused too;
        // seconds <= 0 would be false for it. "inf" falls to the upper limit. The range is tested
        // on the double, before the cast to clock ticks.
        if (text.empty() || ec != std::errc{} || stop != text.data() + text.size() || !(seconds > 0) ||
            seconds > longest) {
            return "--drop " + value + ": expected SECONDS above 0 and at most " +
                   std::to_string(static_cast<long long>(longest)) + ", got " + std::string{text};
        }
        const auto after = std::chrono::duration_cast<std::chrono::steady_clock::duration>(Seconds{seconds});
        if (!options.drop_after.emplace(*uid, after).second) {
            return "--drop " + value + ": uid " + std::to_string(*uid) + " is given twice";
        }
    }
    return {};
}

// The frames' stamps, as another machine's clock or a slow sender would make them.
void add_stamp_options(CLI::App& app, ServiceOptions& options) {
    app.add_option("--clock-offset-ms", options.clock_offset_ms,
                   "Stamp frames as a machine whose wall clock is MS milliseconds ahead (negative: "
                   "behind, e.g. --clock-offset-ms=-5000) would")
        ->option_text("MS")
        ->check(CLI::Range(-max_stamp_shift_ms, max_stamp_shift_ms))
        ->capture_default_str();
    // The two checks complement each other: whole_number insists on plain digits, which keeps "-1"
    // from wrapping in the unsigned field, and Range sets the upper limit.
    app.add_option("--send-delay-ms", options.send_delay_ms,
                   "Stamp each frame MS milliseconds before it is sent, as a service whose frames "
                   "wait that long to leave would")
        ->option_text("MS")
        ->check(whole_number(0))
        ->check(CLI::Range(std::int64_t{0}, max_stamp_shift_ms))
        ->capture_default_str();
}

// Needs a finished parse and a living CLI::App, as it asks the option pointers for their counts.
// The optionals stay empty unless their option was given, and empty means no limit to the session.
void apply_raw_values(const RawValues& raw, ServiceOptions& options) {
    options.end = raw.end_name == "drop" ? StreamEnd::drop : StreamEnd::close;
    if (raw.frames_option->count() > 0) options.frames = raw.frames;
    if (raw.silent_option->count() > 0) options.silent_after = raw.silent_after;
    for (const auto& name : raw.inject_names) {
        const auto kind = injected_kind_from_name(name);
        // A repeated name is dropped, keeping the place of its first mention: text, short, text
        // becomes text, short. The session therefore sends each kind once per round.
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
        // exit prints the help to stdout or the error to stderr and returns CLI11's own code.
        // --help arrives as an exception too, with the Success code; the various error codes are
        // all folded into 2.
        const int code = app.exit(e, std::cout, std::cerr);
        return {std::nullopt, code == static_cast<int>(CLI::ExitCodes::Success) ? 0 : 2};
    }
    apply_raw_values(raw, options);
    // Both functions run, in this order, before the loop looks at either result. If both refuse,
    // only the --replay message is printed. Options may be partly filled by then, but a refusal
    // returns none of them.
    for (const std::string& refused : {apply_replay(raw.replay, options), apply_drop(raw.drop, options)}) {
        if (refused.empty()) continue;
        std::cerr << "pose_service: " << refused << std::endl;
        return {std::nullopt, 2};
    }
    return {std::move(options), 0};
}

}  // namespace pose_service
