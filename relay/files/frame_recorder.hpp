// What every recording to a file has in common (BVH, glTF, VRM Animation;
// docs/relay.md): while recording, each frame goes as it came, with its time,
// into a temporary file beside the destination (memory stays the same however
// long the recording). finish() then lays the frames on a fixed grid of the
// stream's nominal step (or the asked rate): each slot holds the frame
// nearest its time, a slot no frame reached holds the pose before it. The
// format's own class writes those slots into a second temporary file that
// then replaces the destination. A recording that fails or never finishes
// leaves nothing behind and an older file at the destination as it was.
#pragma once

#include <zumavo_ws_sdk.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace relay {

// Slots the stream did not reach: from the last frame before, at_s after the
// recording's first frame, for length_s, until a frame came again.
struct RecordingGap {
    double at_s = 0;
    double length_s = 0;
    std::uint64_t held_slots = 0;
    bool connection_lost = false;  // the frame after it came on a new connection
};

struct RecordingSummary {
    std::uint64_t slots = 0;  // the file's frames; 0: no frame came, no file written
    double frame_time_s = 0;
    std::vector<RecordingGap> gaps;
};

class FrameRecorder {
public:
    // frames_per_second: the grid's rate; none: the stream's nominal step.
    // Opens the temporary file; throws std::runtime_error naming the path and
    // the reason when it cannot be written there.
    FrameRecorder(std::string destination, std::optional<double> frames_per_second);
    // Removes the temporary files unless finish() succeeded.
    virtual ~FrameRecorder();
    FrameRecorder(const FrameRecorder&) = delete;
    FrameRecorder& operator=(const FrameRecorder&) = delete;

    // Keeps the frame, time_s on any clock that starts anywhere (only
    // differences count). connection_lost: the first frame of a new
    // connection. No allocation. false once a write has failed (the frame
    // and every later one are dropped; failed() says so from any thread).
    bool add_frame(const QuatMsg& msg, double time_s, bool connection_lost) noexcept;

    bool failed() const noexcept { return failed_.load(std::memory_order_acquire); }
    // "cannot write FILE: REASON", once failed() is true.
    std::string failure() const;

    // Writes the file and moves it into place; with no frame, writes none.
    // Throws std::runtime_error when a write failed at any point (nothing
    // is left behind then).
    RecordingSummary finish();

    std::uint64_t frames() const noexcept { return frames_; }
    const std::string& destination() const noexcept { return destination_; }

protected:
    // The format's part of finish(), in this order: begin once, then pose for
    // each slot a frame reached (slots in order; msg the frame nearest the
    // slot's time), hold before a frame that follows slots no frame reached
    // (slots first to last hold the pose of the slot before), then end. Each
    // writes through write(), which keeps the first error.
    virtual void begin(std::uint64_t slots, double step_s) = 0;
    virtual void pose(std::uint64_t slot, const QuatMsg& msg) = 0;
    virtual void hold(std::uint64_t first, std::uint64_t last) = 0;
    virtual void end() = 0;
    void write(std::string_view bytes) noexcept;

private:
    class FramesReader;

    void remove_temporaries() noexcept;
    void fail(int error) noexcept;
    // finish()'s steps: the temporary file of frames complete (or the first
    // write error thrown), the frames laid on the grid into the assembled file.
    void close_frames_file();
    RecordingSummary assemble();
    // Each slot's pose (and each gap's held slots) from the frames in order.
    std::vector<RecordingGap> write_slots(FramesReader& frames, const std::vector<double>& times,
                                          const std::vector<std::uint64_t>& slots, double step_s);

    std::string destination_;
    std::string frames_path_;
    std::string assembled_path_;
    std::optional<double> frames_per_second_;
    std::vector<char> buffer_;  // the temporary file's, so that no write allocates
    std::FILE* frames_file_ = nullptr;
    std::FILE* out_ = nullptr;  // the assembled file, during finish()
    bool out_ok_ = true;
    int out_error_ = 0;
    std::atomic<bool> failed_{false};
    int error_ = 0;
    bool finished_ = false;
    std::uint64_t frames_ = 0;
    std::chrono::steady_clock::time_point flushed_;
};

}  // namespace relay
