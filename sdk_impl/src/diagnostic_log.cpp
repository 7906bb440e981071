/*
 * Builds a handle's diagnostic lines, writes them to a sink, and holds the wording for each
 * status. A new handle's log gets the next number and a level read from the environment. A message
 * given to write becomes one printable line, which reaches the sink only if the line budget allows
 * it, after a note of how many lines were dropped before it. Budget and sink are used under one
 * mutex, so handles and threads may log at the same time.
 */
#include "diagnostic_log.hpp"

#include <zumavo_ws_sdk.h>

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

// lower must already be in lower case, as only text is folded. Folding covers A to Z alone and
// does not depend on the locale.
bool equals_ignoring_case(std::string_view text, std::string_view lower) noexcept {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != lower[i]) return false;
    }
    return true;
}

// Writes each line together with its line ending from a single buffer, so that output from other
// writers is less likely to land between the two. A failed write is dropped silently: logging has
// no way to report its own failure.
class StandardError final : public LineSink {
public:
    void write_line(std::string_view line) noexcept override {
#if defined(_WIN32)
        // The process's standard error handle, as it is at each line: one
        // WriteFile per line, CRLF like the text-mode streams beside it.
        std::string whole{line};
        whole += "\r\n";
        const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
        // A process can have no standard error at all, for example a windowed program; the line is
        // then discarded.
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
            // A signal interrupted the call before anything was written, so the same bytes are
            // tried again.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            // write may accept only part of the line; the loop goes on from the first byte not yet
            // taken.
            at += n;
            left -= static_cast<std::size_t>(n);
        }
#endif
    }
};

// Atomic, so that handles made on different threads at once still get different numbers.
std::atomic<std::uint64_t> handles_made{0};

}  // namespace

// An unset variable arrives as null and means off, as does any word other than the three below, so
// a misspelt level gives no log rather than an error.
LogLevel parse_log_level(const char* text) noexcept {
    if (text == nullptr) return LogLevel::off;
    const std::string_view name{text};
    if (equals_ignoring_case(name, "error")) return LogLevel::error;
    if (equals_ignoring_case(name, "info")) return LogLevel::info;
    if (equals_ignoring_case(name, "debug")) return LogLevel::debug;
    return LogLevel::off;
}

LineSink& standard_error_sink() noexcept {
    // Made on first use and shared by every caller; the language makes this initialization
    // thread-safe.
    static StandardError sink;
    return sink;
}

std::string format_log_line(std::uint64_t handle_number, std::string_view message) {
    std::string line = "zumavo_ws_sdk: handle " + std::to_string(handle_number) + ": ";
    // The cut counts bytes of the message before escaping. Each escaped byte grows to four
    // characters, so 400 kept bytes can give up to 1600 in the line.
    const bool cut = message.size() > max_message_length;
    if (cut) message = message.substr(0, max_message_length);
    for (const char c : message) {
        // char may be signed: without the cast a byte such as 0xE9 could be negative and would
        // index outside hex.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) {
            line += c;
        } else {
            // Text from the service or the caller must not start lines or steer a terminal.
            constexpr char hex[] = "0123456789ABCDEF";
            // A newline, 0x0A, comes out as the four characters \x0A.
            line += "\\x";
            line += hex[byte >> 4];
            line += hex[byte & 0xF];
        }
    }
    if (cut) line += "...";
    return line;
}

// The number always comes first, so a value that matches no case can still be identified in the
// log; it keeps the two default texts.
std::string status_text(int status) {
    const char* name = "unknown status";
    const char* meaning = "not a status of this library";
    switch (status) {
        case ZUMAVO_WS_SDK_OK: name = "OK"; meaning = "success"; break;
        case ZUMAVO_WS_SDK_E_ARGUMENT: name = "E_ARGUMENT"; meaning = "a bad argument"; break;
        case ZUMAVO_WS_SDK_E_RESOLVE: name = "E_RESOLVE"; meaning = "the host name was not resolved"; break;
        case ZUMAVO_WS_SDK_E_CONNECT:
            name = "E_CONNECT";
            meaning = "no TCP connection: refused or unreachable";
            break;
        case ZUMAVO_WS_SDK_E_HANDSHAKE:
            name = "E_HANDSHAKE";
            meaning = "the service did not accept the WebSocket upgrade";
            break;
        case ZUMAVO_WS_SDK_E_TIMEOUT:
            name = "E_TIMEOUT";
            meaning = "lookup, connect and handshake took longer than 3 s";
            break;
        case ZUMAVO_WS_SDK_E_ALREADY_OPEN: name = "E_ALREADY_OPEN"; meaning = "the handle is already open"; break;
        case ZUMAVO_WS_SDK_E_NOT_OPEN: name = "E_NOT_OPEN"; meaning = "the handle is not open"; break;
        case ZUMAVO_WS_SDK_E_NO_FRAME: name = "E_NO_FRAME"; meaning = "no frame since open"; break;
        case ZUMAVO_WS_SDK_E_NOT_SUPPORTED:
            name = "E_NOT_SUPPORTED";
            meaning = "called from the handle's own callback";
            break;
        case ZUMAVO_WS_SDK_E_FOOT_POINTS:
            name = "E_FOOT_POINTS";
            meaning = "too few foot points to find the sole";
            break;
        case ZUMAVO_WS_SDK_E_COORDINATE_TEXT:
            name = "E_COORDINATE_TEXT";
            meaning = "the coordinate text is not a signed permutation of x, y, z";
            break;
        case ZUMAVO_WS_SDK_E_SEND: name = "E_SEND"; meaning = "not sent to the service within 2 s"; break;
        case ZUMAVO_WS_SDK_E_INTERNAL:
            name = "E_INTERNAL";
            meaning = "an unexpected failure inside the library";
            break;
        default: break;
    }
    return std::to_string(status) + " " + name + " (" + meaning + ")";
}

DiagnosticLog DiagnosticLog::for_new_handle() noexcept {
    // The increment comes before the read, so the first handle is number 1.
    const std::uint64_t number = ++handles_made;
    // Read once per handle: a level set later applies to handles made later.
    return DiagnosticLog{parse_log_level(std::getenv("ZUMAVO_WS_SDK_LOG")), number};
}

void DiagnosticLog::write(std::string_view message) const {
    // Formatted before the lock is taken, to keep the time other threads wait short.
    const std::string line = format_log_line(handle_number_, message);
    const std::lock_guard lock{mutex_};
    if (!budget_.take(LineBudget::Clock::now())) return;
    // The count is written ahead of the line that got through, under the same lock, so the note
    // stands where the gap is.
    if (const auto dropped = budget_.take_dropped(); dropped > 0) {
        sink_->write_line(format_log_line(
            handle_number_, std::to_string(dropped) + " lines dropped: too many in a short time"));
    }
    sink_->write_line(line);
}

}  // namespace zumavo_sdk
