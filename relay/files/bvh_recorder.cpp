#include "files/bvh_recorder.hpp"

#include "files/bvh_hierarchy.hpp"
#include "files/euler_zxy.hpp"
#include "rig/pose.hpp"

#include <array>
#include <charconv>
#include <string_view>

namespace relay {
namespace {

// Appends value with six decimals and a separator; the line buffer is sized
// for the longest line (full-width numbers), so this never runs out.
char* put(char* at, char* end, double value, char separator) noexcept {
    at = std::to_chars(at, end, value, std::chars_format::fixed, 6).ptr;
    *at++ = separator;
    return at;
}

std::string fixed(double value, int decimals) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr;
    return std::string(text, end);
}

}  // namespace

// One motion line: 3 positions and 24 × 3 angles, each at most about 330
// characters in fixed notation (a double's full range) plus a separator.
class BvhRecorder::MotionLine {
public:
    explicit MotionLine(const BvhSkeleton& skeleton) : skeleton_(skeleton) {}

    // The frame's channels, each Euler triple the one nearest the previous line's.
    std::string_view make(const QuatMsg& msg) noexcept {
        FramePose frame;
        read_frame_pose(msg, frame);
        char* const end = text_.data() + text_.size();
        char* at = text_.data();
        at = put(at, end, frame.trans.x * 100.0, ' ');
        at = put(at, end, frame.trans.y * 100.0, ' ');
        at = put(at, end, frame.trans.z * 100.0, ' ');
        for (std::size_t k = 0; k < joint_count; ++k) {
            const Quat q = bvh_rotation(skeleton_, frame.rotation, static_cast<std::size_t>(hierarchy_order[k]));
            EulerZxy& e = angles_[k];
            e = first_ ? euler_zxy(q) : nearest_euler_zxy(q, e);
            at = put(at, end, e.z_deg, ' ');
            at = put(at, end, e.x_deg, ' ');
            at = put(at, end, e.y_deg, k + 1 < joint_count ? ' ' : '\n');
        }
        first_ = false;
        size_ = static_cast<std::size_t>(at - text_.data());
        return last();
    }
    std::string_view last() const noexcept { return {text_.data(), size_}; }

private:
    const BvhSkeleton& skeleton_;
    std::array<char, (3 + 3 * joint_count) * 340> text_;
    std::size_t size_ = 0;
    std::array<EulerZxy, joint_count> angles_{};
    bool first_ = true;
};

BvhRecorder::BvhRecorder(std::string destination, const Rig& rig, BvhStyle style)
    : TakeFile(std::move(destination)), skeleton_(make_bvh_skeleton(rig, style)) {}

BvhRecorder::~BvhRecorder() = default;

void BvhRecorder::begin(std::uint64_t slots, double step_s) {
    line_ = std::make_unique<MotionLine>(skeleton_);
    write(bvh_hierarchy(skeleton_) + "MOTION\nFrames: " + std::to_string(slots) + "\nFrame Time: " +
          fixed(step_s, 9) + "\n");
}

void BvhRecorder::pose(std::size_t, std::uint64_t, const QuatMsg& msg) { write(line_->make(msg)); }

void BvhRecorder::hold(std::size_t, std::uint64_t first, std::uint64_t last) {
    for (std::uint64_t slot = first; slot <= last; ++slot) write(line_->last());
}

void BvhRecorder::end() {}

}  // namespace relay
