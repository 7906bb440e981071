// One performer's frames while a take is recorded: each frame as it came,
// with its time, in a temporary file beside the take's first file of that
// performer (memory stays the same however long the recording). One writer:
// the performer's own callback thread; other performers write their own
// logs at the same time, so nothing here is shared between them. Read back
// by TakeRecording::finish().
#pragma once

#include <zumavo_ws_sdk.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace relay {

// A frame as it waits in the log, in this machine's layout: the file lives
// only as long as the run.
struct LoggedFrame {
    QuatMsg msg;
    double time_s;
    std::uint64_t connection_lost;
};

class FrameLog {
public:
    // path: the temporary file; destination: the file it is for (named in
    // errors). Throws std::runtime_error naming both and the reason when the
    // file cannot be made.
    FrameLog(std::string path, std::string destination);
    ~FrameLog();  // removes the file
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;

    // No allocation. false once a write has failed (the frame and every
    // later one are dropped; failed() says so from any thread).
    bool add(const QuatMsg& msg, double time_s, bool connection_lost) noexcept;
    bool failed() const noexcept { return failed_.load(std::memory_order_acquire); }
    // "cannot write FILE: REASON (...)", once failed() is true; file: the
    // destination, or another file of the same frames.
    std::string failure() const { return failure(destination_); }
    std::string failure(const std::string& file) const;

    // After the last add(): the file complete, or the first write error thrown.
    void close();
    std::uint64_t frames() const noexcept { return frames_; }
    const std::string& destination() const noexcept { return destination_; }

    // The log read back after close(): every frame's time, then the frames in order.
    class Reader {
    public:
        explicit Reader(const FrameLog& log);
        ~Reader();
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
        std::vector<double> times();
        LoggedFrame next();
        void rewind() noexcept;

    private:
        const FrameLog& log_;
        std::FILE* file_;
    };

private:
    void fail(int error) noexcept;

    std::string path_;
    std::string destination_;
    std::vector<char> buffer_;  // the file's, so that no write allocates
    std::FILE* file_ = nullptr;
    std::atomic<bool> failed_{false};
    int error_ = 0;
    std::uint64_t frames_ = 0;
    std::chrono::steady_clock::time_point flushed_;
};

}  // namespace relay
