/*
 * Builds each log line whole in a string, then writes it to standard error in one call. The
 * methods for opening all end in write_opened(), which sets the flag that lets the destructor
 * write the end line; counts and the end reason gather in between.
 */
#include "connection_trace.hpp"

#include "wire/printable.hpp"

#include <iostream>
#include <utility>

namespace pose_service {
namespace {

void write_line(const std::string& line) {
    // One write per line: lines from different connections never interleave.
    std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cerr.flush();
}

std::string prefix(std::uint64_t id) { return "connection " + std::to_string(id); }

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    wire::append_printable(out, text, /*backslash_too=*/true);
    return out;
}

// The exchange clears the source's flag, so a moved-from trace is destroyed in silence and the end
// line comes once.
ConnectionTrace::ConnectionTrace(ConnectionTrace&& other) noexcept
    : id_(other.id_),
      peer_(std::move(other.peer_)),
      frames_sent_(other.frames_sent_),
      frames_skipped_(other.frames_skipped_),
      end_reason_(std::move(other.end_reason_)),
      opened_(std::exchange(other.opened_, false)) {}

ConnectionTrace::~ConnectionTrace() {
    if (!opened_) return;
    // A destructor is noexcept by default, so an exception from building the string would end the
    // process.
    try {
        // Built piece by piece: MinGW's GCC warns falsely on chains of short concatenations.
        std::string line = prefix(id_);
        line += " ended: ";
        line += std::to_string(frames_sent_);
        line += " frames sent";
        if (frames_skipped_ > 0) {
            line += ", ";
            line += std::to_string(frames_skipped_);
            line += " skipped";
        }
        line += " (";
        // Stands in when set_end_reason() was never given a non-empty text.
        line += end_reason_.empty() ? std::string{"connection lost"} : end_reason_;
        line += ")\n";
        write_line(line);
    } catch (...) {
        // Out of memory while logging: the line is lost, the service goes on.
    }
}

void ConnectionTrace::write_opened(std::string_view detail) {
    // Set before the line is built, so that the end line is still owed if building this one
    // throws.
    opened_ = true;
    std::string line = prefix(id_) + " from " + peer_;
    if (!detail.empty()) {
        line += ' ';
        line += detail;
    }
    line += '\n';
    write_line(line);
}

void ConnectionTrace::opened_pose_request(std::string_view app_name, std::int64_t uid) {
    write_opened("app=" + printable(app_name) + " uid=" + std::to_string(uid));
}

void ConnectionTrace::opened_other_request(std::string_view target) {
    write_opened("target=" + printable(target));
}

void ConnectionTrace::opened_without_request() { write_opened({}); }

void ConnectionTrace::registered_foot_vertices() const {
    write_line(prefix(id_) + " registered 12 foot vertices\n");
}

void ConnectionTrace::ignored_text_message() const {
    write_line(prefix(id_) + " ignored a text message\n");
}

void ConnectionTrace::set_end_reason(std::string_view reason) {
    // An empty reason leaves the field open, so a later one can still fill it.
    if (end_reason_.empty()) end_reason_ = reason;
}

}  // namespace pose_service
