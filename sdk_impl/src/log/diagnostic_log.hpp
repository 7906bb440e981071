// The opt-in diagnostic log: why a connection failed or ended, one line per
// event on standard error, when ZUMAVO_WS_SDK_LOG names a level.
//
// Off, a call costs one comparison: the message is built by a callable that
// only runs when its level is on. Lines are written whole, each with one write
// call, so lines from several threads (or handles) never mix mid-line. A
// LineBudget keeps a storm of events from flooding standard error.
#pragma once

#include "log/log_line_budget.hpp"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace zumavo_sdk {

// From least to most said; off writes nothing.
enum class LogLevel { off, error, info, debug };

// "error", "info" or "debug" in any case; anything else (null included) is off.
LogLevel parse_log_level(const char* text) noexcept;

// Where whole lines go: standard error, or a test's collector.
class LineSink {
public:
    virtual void write_line(std::string_view line) noexcept = 0;

protected:
    ~LineSink() = default;
};

// The process's standard error, one write call per line.
LineSink& standard_error_sink() noexcept;

// "zumavo_ws_sdk: handle N: " + message with control and non-ASCII bytes
// escaped as \xNN and cut to a bounded length, without the line end.
std::string format_log_line(std::uint64_t handle_number, std::string_view message);

class DiagnosticLog {
public:
    DiagnosticLog(LogLevel level, std::uint64_t handle_number, LineSink& sink = standard_error_sink(),
                  LineBudget budget = LineBudget{}) noexcept
        : level_(level), handle_number_(handle_number), sink_(&sink), budget_(budget) {}

    // The log of a new handle: the next handle number, the level from the
    // environment as it is now.
    static DiagnosticLog for_new_handle() noexcept;

    DiagnosticLog(const DiagnosticLog&) = delete;
    DiagnosticLog& operator=(const DiagnosticLog&) = delete;

    bool enabled(LogLevel at) const noexcept { return at != LogLevel::off && at <= level_; }

    // make() returns the message; it runs only when the level is on. Never throws.
    template <typename Make>
    void error(Make&& make) const noexcept { log(LogLevel::error, make); }
    template <typename Make>
    void info(Make&& make) const noexcept { log(LogLevel::info, make); }
    template <typename Make>
    void debug(Make&& make) const noexcept { log(LogLevel::debug, make); }

private:
    template <typename Make>
    void log(LogLevel at, Make& make) const noexcept {
        if (!enabled(at)) return;
        try {
            write(make());
        } catch (...) {
            // Out of memory while formatting: the line is lost, nothing else.
        }
    }
    void write(std::string_view message) const;

    LogLevel level_;
    std::uint64_t handle_number_;
    LineSink* sink_;
    mutable std::mutex mutex_;  // the budget, and the order of a summary and its line
    mutable LineBudget budget_;
};

}  // namespace zumavo_sdk
