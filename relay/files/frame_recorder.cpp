#include "files/frame_recorder.hpp"

#include "files/replace_file.hpp"
#include "files/stream_step.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace relay {
namespace {

using namespace std::chrono_literals;

// A write error shows within this; the frames in between wait in the buffer.
constexpr auto flush_interval = 200ms;
constexpr std::size_t buffer_size = 64 * 1024;

// A frame as it waits in the temporary file, in this machine's layout: the
// file lives only as long as the run.
struct FrameRecord {
    QuatMsg msg;
    double time_s;
    std::uint64_t connection_lost;
};

std::string reason(int error) { return std::strerror(error); }

// The slot of each frame on the grid: the nearest to its time, never one
// before the previous frame's (a clock that steps back). A frame that comes
// less than a step after a slot no frame took takes that slot: it was late
// (a sender's clock stamps frames as they leave, and a busy sender sends
// one late and the next on time), not a frame after a gap.
class SlotClock {
public:
    SlotClock(double first_s, double step_s) : first_s_(first_s), step_s_(step_s) {}
    std::uint64_t slot(double time_s) noexcept {
        const double position = std::max(0.0, (time_s - first_s_) / step_s_);
        auto slot = static_cast<std::uint64_t>(std::round(position));
        if (started_ && slot > last_ + 1 && position < static_cast<double>(last_ + 2)) slot = last_ + 1;
        started_ = true;
        last_ = std::max(last_, slot);
        return last_;
    }

private:
    double first_s_, step_s_;
    std::uint64_t last_ = 0;
    bool started_ = false;
};

// Each frame's slot: the clock's, then a burst of late frames (several on
// one slot after slots no frame took) laid back onto those slots, the last
// on its own. The service stamps a frame as it sends it and keeps its
// schedule: after a stall it sends the frames that were due in it at once.
std::vector<std::uint64_t> lay_on_grid(const std::vector<double>& times, double step_s) {
    SlotClock clock(times.front(), step_s);
    std::vector<std::uint64_t> slots(times.size());
    for (std::size_t k = 0; k < times.size(); ++k) slots[k] = clock.slot(times[k]);
    std::size_t run = 0;  // the first frame of the run of frames on slots[k]
    for (std::size_t k = 1; k <= slots.size(); ++k) {
        if (k < slots.size() && slots[k] == slots[run]) continue;
        if (run > 0) {
            const std::uint64_t free_from = slots[run - 1] + 1, last = slots[run];
            for (std::size_t i = run; i < k; ++i) {
                const std::uint64_t back = static_cast<std::uint64_t>(k - 1 - i);
                slots[i] = last - std::min(back, last - free_from);
            }
        }
        run = k;
    }
    return slots;
}

}  // namespace

// The temporary file of frames read back, closed however finish() ends.
class FrameRecorder::FramesReader {
public:
    explicit FramesReader(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "rb")) {
        if (file_ == nullptr) throw std::runtime_error("cannot read " + path_ + ": " + reason(errno));
    }
    ~FramesReader() { std::fclose(file_); }
    FramesReader(const FramesReader&) = delete;
    FramesReader& operator=(const FramesReader&) = delete;

    FrameRecord next() {
        FrameRecord record{};
        if (std::fread(&record, sizeof record, 1, file_) != 1) {
            throw std::runtime_error("cannot read " + path_ + ": " + reason(errno));
        }
        return record;
    }
    void rewind() noexcept { std::rewind(file_); }

private:
    std::string path_;
    std::FILE* file_;
};

FrameRecorder::FrameRecorder(std::string destination, std::optional<double> frames_per_second)
    : destination_(std::move(destination)),
      frames_path_(destination_ + ".frames.partial"),
      assembled_path_(destination_ + ".partial"),
      frames_per_second_(frames_per_second),
      buffer_(buffer_size) {
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::path(destination_), ec)) {
        throw std::runtime_error("cannot write " + destination_ + ": it is a directory");
    }
    frames_file_ = std::fopen(frames_path_.c_str(), "wb");
    if (frames_file_ == nullptr) {
        throw std::runtime_error("cannot write " + destination_ + ": cannot create " + frames_path_ + ": " +
                                 reason(errno));
    }
    std::setvbuf(frames_file_, buffer_.data(), _IOFBF, buffer_.size());
    flushed_ = std::chrono::steady_clock::now();
}

FrameRecorder::~FrameRecorder() {
    if (frames_file_ != nullptr) std::fclose(frames_file_);
    if (out_ != nullptr) std::fclose(out_);
    if (!finished_) remove_temporaries();
}

void FrameRecorder::remove_temporaries() noexcept {
    std::remove(frames_path_.c_str());
    std::remove(assembled_path_.c_str());
}

void FrameRecorder::fail(int error) noexcept {
    error_ = error;
    failed_.store(true, std::memory_order_release);
}

std::string FrameRecorder::failure() const {
    return "cannot write " + destination_ + ": " + reason(error_) + " (the recording is lost; an older " +
           destination_ + " is kept)";
}

bool FrameRecorder::add_frame(const QuatMsg& msg, double time_s, bool connection_lost) noexcept {
    if (failed()) return false;
    FrameRecord record{};
    record.msg = msg;
    record.time_s = time_s;
    record.connection_lost = connection_lost ? 1 : 0;
    if (std::fwrite(&record, sizeof record, 1, frames_file_) != 1) {
        fail(errno);
        return false;
    }
    ++frames_;
    const auto now = std::chrono::steady_clock::now();
    if (now - flushed_ >= flush_interval) {
        flushed_ = now;
        if (std::fflush(frames_file_) != 0) {
            fail(errno);
            return false;
        }
    }
    return true;
}

void FrameRecorder::write(std::string_view bytes) noexcept {
    if (out_ok_ && std::fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size()) {
        out_ok_ = false;
        out_error_ = errno;
    }
}

RecordingSummary FrameRecorder::finish() {
    close_frames_file();
    if (frames_ == 0) {
        remove_temporaries();
        return {};
    }
    const RecordingSummary summary = assemble();
    if (!replace_file(assembled_path_, destination_)) {
        throw std::runtime_error("cannot move " + assembled_path_ + " to " + destination_);
    }
    std::remove(frames_path_.c_str());
    finished_ = true;
    return summary;
}

void FrameRecorder::close_frames_file() {
    if (!failed() && std::fflush(frames_file_) != 0) fail(errno);
    if (std::fclose(frames_file_) != 0 && !failed()) fail(errno);
    frames_file_ = nullptr;
    if (failed()) throw std::runtime_error(failure());
}

RecordingSummary FrameRecorder::assemble() {
    FramesReader frames(frames_path_);
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(frames_));
    for (std::uint64_t k = 0; k < frames_; ++k) times.push_back(frames.next().time_s);
    RecordingSummary summary;
    const double step = frames_per_second_ ? 1.0 / *frames_per_second_ : nominal_step_s(times);
    const std::vector<std::uint64_t> slots = lay_on_grid(times, step);
    summary.slots = slots.back() + 1;
    summary.frame_time_s = step;

    out_ = std::fopen(assembled_path_.c_str(), "wb");
    if (out_ == nullptr) throw std::runtime_error("cannot create " + assembled_path_ + ": " + reason(errno));
    out_ok_ = true;
    begin(summary.slots, step);
    frames.rewind();
    summary.gaps = write_slots(frames, times, slots, step);
    end();
    const bool closed = std::fclose(out_) == 0;
    out_ = nullptr;
    if (!closed && out_ok_) {
        out_ok_ = false;
        out_error_ = errno;
    }
    if (!out_ok_) throw std::runtime_error("cannot write " + assembled_path_ + ": " + reason(out_error_));
    return summary;
}

std::vector<RecordingGap> FrameRecorder::write_slots(FramesReader& frames, const std::vector<double>& times,
                                                     const std::vector<std::uint64_t>& slots, double step_s) {
    std::vector<RecordingGap> gaps;
    FrameRecord nearest{};  // the frame nearest the time of the slot being filled
    std::uint64_t slot = 0;
    for (std::uint64_t k = 0; k < frames_ && out_ok_; ++k) {
        const FrameRecord record = frames.next();
        const std::uint64_t s = slots[static_cast<std::size_t>(k)];
        if (k == 0) {
            nearest = record;
            continue;
        }
        if (s == slot) {
            const double due = times.front() + static_cast<double>(slot) * step_s;
            if (std::abs(record.time_s - due) < std::abs(nearest.time_s - due)) nearest = record;
            continue;
        }
        pose(slot, nearest.msg);
        if (s > slot + 1) {
            // A gap: the slots in it hold the pose before it.
            const double before = times[static_cast<std::size_t>(k - 1)];
            gaps.push_back({before - times.front(), record.time_s - before, s - slot - 1,
                            record.connection_lost != 0});
            hold(slot + 1, s - 1);
        }
        slot = s;
        nearest = record;
    }
    pose(slot, nearest.msg);
    return gaps;
}

}  // namespace relay
