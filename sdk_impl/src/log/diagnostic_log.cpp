#include "log/diagnostic_log.hpp"

#include <wire/printable.hpp>

#include <atomic>
#include <cstdlib>
#include <string>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <cerrno>
#include <unistd.h>
#endif

namespace zumavo_sdk {
namespace {

// Room for an address list or an HTTP status line; longer messages are cut.
constexpr std::size_t max_message_length = 400;

bool equals_ignoring_case(std::string_view text, std::string_view lower) noexcept {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != lower[i]) return false;
    }
    return true;
}

class StandardError final : public LineSink {
public:
    void write_line(std::string_view line) noexcept override {
#if defined(_WIN32)
        // The process's standard error handle, as it is at each line: one
        // WriteFile per line, CRLF like the text-mode streams beside it.
        std::string whole{line};
        whole += "\r\n";
        const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
        DWORD written = 0;
        WriteFile(handle, whole.data(), static_cast<DWORD>(whole.size()), &written, nullptr);
#else
        // One write call per line: a line below PIPE_BUF reaches a pipe whole.
        std::string whole{line};
        whole += '\n';
        const char* at = whole.data();
        std::size_t left = whole.size();
        while (left > 0) {
            const ssize_t n = ::write(STDERR_FILENO, at, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            at += n;
            left -= static_cast<std::size_t>(n);
        }
#endif
    }
};

std::atomic<std::uint64_t> handles_made{0};

}  // namespace

LogLevel parse_log_level(const char* text) noexcept {
    if (text == nullptr) return LogLevel::off;
    const std::string_view name{text};
    if (equals_ignoring_case(name, "error")) return LogLevel::error;
    if (equals_ignoring_case(name, "info")) return LogLevel::info;
    if (equals_ignoring_case(name, "debug")) return LogLevel::debug;
    return LogLevel::off;
}

LineSink& standard_error_sink() noexcept {
    static StandardError sink;
    return sink;
}

std::string format_log_line(std::uint64_t handle_number, std::string_view message) {
    std::string line = "zumavo_ws_sdk: handle " + std::to_string(handle_number) + ": ";
    const bool cut = message.size() > max_message_length;
    if (cut) message = message.substr(0, max_message_length);
    // Text from the service or the caller must not start lines or steer a terminal.
    wire::append_printable(line, message);
    if (cut) line += "...";
    return line;
}

DiagnosticLog DiagnosticLog::for_new_handle() noexcept {
    const std::uint64_t number = ++handles_made;
    // Read once per handle: a level set later applies to handles made later.
    return DiagnosticLog{parse_log_level(std::getenv("ZUMAVO_WS_SDK_LOG")), number};
}

void DiagnosticLog::write(std::string_view message) const {
    const std::string line = format_log_line(handle_number_, message);
    const std::lock_guard lock{mutex_};
    if (!budget_.take(LineBudget::Clock::now())) return;
    if (const auto dropped = budget_.take_dropped(); dropped > 0) {
        sink_->write_line(format_log_line(
            handle_number_, std::to_string(dropped) + " lines dropped: too many in a short time"));
    }
    sink_->write_line(line);
}

}  // namespace zumavo_sdk
