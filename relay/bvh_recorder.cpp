/*
 * Streams each frame as a text line into a temporary motion file, then assembles the final file
 * once the frame count and average frame time are known. add_frame can't throw, so it only
 * remembers a failed write, and finish reports it. finish closes the motion file, writes the
 * header and copies the motion after it into a second file, then puts that in the destination's
 * place. Until that succeeds, the destructor removes both temporaries. finish is to be called
 * once, with no add_frame after it, since it gives up the motion file.
 */
#include "bvh_recorder.hpp"

#include "bvh_hierarchy.hpp"
#include "euler_zxy.hpp"
#include "replace_file.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace relay {
namespace {

constexpr double fallback_frame_time_s = 1.0 / 60.0;

std::string reason(int error) { return std::strerror(error); }

// Appends value with six decimals and a separator; the line buffer is sized
// for the longest line (full-width numbers), so this never runs out.
char* put(char* at, char* end, double value, char separator) noexcept {
    at = std::to_chars(at, end, value, std::chars_format::fixed, 6).ptr;
    *at++ = separator;
    return at;
}

}  // namespace

// Keeps a reference to rig, which must stay alive until finish has written the hierarchy from it.
BvhRecorder::BvhRecorder(std::string destination, const Rig& rig)
    : destination_(std::move(destination)),
      motion_path_(destination_ + ".motion.partial"),
      assembled_path_(destination_ + ".partial"),
      rig_(rig) {
    std::error_code ec;
    // Checked up front, so that an impossible destination fails before anything is recorded rather
    // than at the final move.
    if (std::filesystem::is_directory(std::filesystem::path(destination_), ec)) {
        throw std::runtime_error("cannot write " + destination_ + ": it is a directory");
    }
    motion_ = std::fopen(motion_path_.c_str(), "wb");
    if (motion_ == nullptr) {
        throw std::runtime_error("cannot write " + destination_ + ": cannot create " + motion_path_ + ": " +
                                 reason(errno));
    }
}

BvhRecorder::~BvhRecorder() {
    // Closed before the removal below, since some platforms refuse to delete an open file.
    if (motion_ != nullptr) std::fclose(motion_);
    if (!finished_) remove_temporaries();
}

void BvhRecorder::remove_temporaries() noexcept {
    std::remove(motion_path_.c_str());
    std::remove(assembled_path_.c_str());
}

void BvhRecorder::add_frame(const FramePose& frame, double time_s) noexcept {
    // 3 positions and 24 × 3 angles, each at most about 330 characters in
    // fixed notation (a double's full range) plus a separator.
    std::array<char, (3 + 3 * joint_count) * 340> line;
    char* const end = line.data() + line.size();
    char* at = line.data();
    // Metres become the centimetres of the hierarchy's offsets: 0.5 is written as 50.000000.
    at = put(at, end, frame.trans.x * 100.0, ' ');
    at = put(at, end, frame.trans.y * 100.0, ' ');
    at = put(at, end, frame.trans.z * 100.0, ' ');
    for (std::size_t k = 0; k < joint_count; ++k) {
        // BVH values carry no names, so their order alone ties them to joints: hierarchy_order
        // must list the joints as the header does, and the angles must follow its Z, X, Y
        // channels.
        const EulerZxy e = euler_zxy(frame.rotation[static_cast<std::size_t>(hierarchy_order[k])]);
        at = put(at, end, e.z_deg, ' ');
        at = put(at, end, e.x_deg, ' ');
        at = put(at, end, e.y_deg, k + 1 < joint_count ? ' ' : '\n');
    }
    const auto size = static_cast<std::size_t>(at - line.data());
    if (std::fwrite(line.data(), 1, size, motion_) != size) write_failed_ = true;
    if (frames_ == 0) first_time_s_ = time_s;
    last_time_s_ = time_s;
    ++frames_;
}

double BvhRecorder::frame_time_s() const noexcept {
    if (frames_ < 2) return fallback_frame_time_s;
    // Three frames at 10.00, 10.02 and 10.04 s span two steps, giving 0.04 / 2 = 0.02 s.
    const double step = (last_time_s_ - first_time_s_) / static_cast<double>(frames_ - 1);
    return step > 0 ? step : fallback_frame_time_s;
}

void BvhRecorder::finish() {
    // Closing flushes what is still buffered, so it can be the first to show a full disk. The
    // pointer is cleared before any throw, which keeps the destructor from closing the file twice.
    const int closed = std::fclose(motion_);
    motion_ = nullptr;
    if (write_failed_ || closed != 0) {
        throw std::runtime_error("cannot write " + motion_path_ + ": " + reason(errno));
    }

    std::FILE* out = std::fopen(assembled_path_.c_str(), "wb");
    if (out == nullptr) throw std::runtime_error("cannot create " + assembled_path_ + ": " + reason(errno));
    char frame_time[64];
    const auto frame_time_end =
        std::to_chars(frame_time, frame_time + sizeof frame_time, frame_time_s(), std::chars_format::fixed, 9).ptr;
    const std::string header = bvh_hierarchy(rig_) + "MOTION\nFrames: " + std::to_string(frames_) +
                               "\nFrame Time: " + std::string(frame_time, frame_time_end) + "\n";
    bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size();

    std::FILE* motion = ok ? std::fopen(motion_path_.c_str(), "rb") : nullptr;
    ok = ok && motion != nullptr;
    std::array<char, 64 * 1024> chunk;
    while (ok) {
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), motion);
        if (got > 0 && std::fwrite(chunk.data(), 1, got, out) != got) ok = false;
        // A short read means either the end of the file or an error, and only ferror tells them
        // apart.
        if (got < chunk.size()) {
            if (std::ferror(motion)) ok = false;
            break;
        }
    }
    const int error = errno;
    if (motion != nullptr) std::fclose(motion);
    // The last buffered bytes go out here, so a failure must stop the file from replacing the
    // destination.
    if (std::fclose(out) != 0) ok = false;
    if (!ok) throw std::runtime_error("cannot write " + assembled_path_ + ": " + reason(error));

    if (!replace_file(assembled_path_, destination_)) {
        throw std::runtime_error("cannot move " + assembled_path_ + " to " + destination_);
    }
    // Only the motion file is left to remove, as the assembled one has become the destination.
    std::remove(motion_path_.c_str());
    finished_ = true;
}

}  // namespace relay
