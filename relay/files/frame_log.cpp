/*
 * Spools frames to a temporary file as raw fixed-size records and reads them back in order. add()
 * appends through the log's own buffer and keeps the first write error, which close() throws. A
 * Reader needs close() called first and the log still alive, since the log's destructor deletes
 * the file.
 */
#include "files/frame_log.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace relay {
namespace {

using namespace std::chrono_literals;

// A write error shows within this; the frames in between wait in the buffer.
constexpr auto flush_interval = 200ms;
constexpr std::size_t buffer_size = 64 * 1024;

std::string reason(int error) { return std::strerror(error); }

}  // namespace

FrameLog::FrameLog(std::string path, std::string destination)
    : path_(std::move(path)), destination_(std::move(destination)), buffer_(buffer_size) {
    file_ = std::fopen(path_.c_str(), "wb");
    if (file_ == nullptr) {
        throw std::runtime_error("cannot write " + destination_ + ": cannot create " + path_ + ": " + reason(errno));
    }
    // Must come before the first write, and the buffer must outlive the stream: the destructor
    // closes the file before the members go.
    std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
    flushed_ = std::chrono::steady_clock::now();
}

FrameLog::~FrameLog() {
    if (file_ != nullptr) std::fclose(file_);
    std::remove(path_.c_str());
}

void FrameLog::fail(int error) noexcept {
    error_ = error;
    // Stored after error_ with release order, so a thread that sees failed() true also sees that
    // error_.
    failed_.store(true, std::memory_order_release);
}

std::string FrameLog::failure(const std::string& file) const {
    return "cannot write " + file + ": " + reason(error_) + " (the recording is lost; an older " + file +
           " is kept)";
}

bool FrameLog::add(const QuatMsg& msg, double time_s, bool connection_lost) noexcept {
    if (failed()) return false;
    LoggedFrame record{};
    record.msg = msg;
    record.time_s = time_s;
    record.connection_lost = connection_lost ? 1 : 0;
    if (std::fwrite(&record, sizeof record, 1, file_) != 1) {
        fail(errno);
        return false;
    }
    ++frames_;
    const auto now = std::chrono::steady_clock::now();
    // Checked only when a frame comes: with frames 120 ms apart, every second one flushes, 240 ms
    // after the last flush.
    if (now - flushed_ >= flush_interval) {
        flushed_ = now;
        if (std::fflush(file_) != 0) {
            fail(errno);
            return false;
        }
    }
    return true;
}

void FrameLog::close() {
    if (file_ == nullptr) return;
    if (!failed() && std::fflush(file_) != 0) fail(errno);
    if (std::fclose(file_) != 0 && !failed()) fail(errno);
    // fclose gives up the stream even when it fails, so the pointer is cleared before the throw
    // and the destructor cannot close it twice.
    file_ = nullptr;
    if (failed()) throw std::runtime_error(failure());
}

FrameLog::Reader::Reader(const FrameLog& log) : log_(log), file_(std::fopen(log.path_.c_str(), "rb")) {
    // Throwing here skips the destructor, so its fclose never gets a null file.
    if (file_ == nullptr) throw std::runtime_error("cannot read " + log_.path_ + ": " + reason(errno));
}

FrameLog::Reader::~Reader() { std::fclose(file_); }

LoggedFrame FrameLog::Reader::next() {
    LoggedFrame record{};
    if (std::fread(&record, sizeof record, 1, file_) != 1) {
        throw std::runtime_error("cannot read " + log_.path_ + ": " + reason(errno));
    }
    return record;
}

std::vector<double> FrameLog::Reader::times() {
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(log_.frames_));
    rewind();
    for (std::uint64_t k = 0; k < log_.frames_; ++k) times.push_back(next().time_s);
    // Leaves next() at the first frame again.
    rewind();
    return times;
}

void FrameLog::Reader::rewind() noexcept { std::rewind(file_); }

}  // namespace relay
