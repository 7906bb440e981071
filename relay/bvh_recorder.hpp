// Records frames into a BVH file (docs/relay.md): the motion lines stream to
// a temporary file beside the destination as frames come, and finish() puts
// the header, which needs the frame count and frame time, before them in a
// second temporary file that then replaces the destination. Memory stays the
// same however long the recording; a recording that never finishes leaves
// nothing behind.
#pragma once

#include "frame_pose.hpp"
#include "rig.hpp"

#include <cstdint>
#include <cstdio>
#include <string>

namespace relay {

class BvhRecorder {
public:
    // Opens the temporary motion file; throws std::runtime_error naming the
    // path and the reason when it cannot be written there.
    BvhRecorder(std::string destination, const Rig& rig);
    // Removes the temporary files unless finish() succeeded.
    ~BvhRecorder();
    BvhRecorder(const BvhRecorder&) = delete;
    BvhRecorder& operator=(const BvhRecorder&) = delete;

    // One motion line; time_s is the frame's time on any clock that starts
    // anywhere (only differences count). No allocation.
    void add_frame(const FramePose& frame, double time_s) noexcept;

    // Writes the file and moves it into place; throws std::runtime_error when
    // a write failed at any point (nothing is left behind then).
    void finish();

    std::uint64_t frames() const noexcept { return frames_; }
    const std::string& destination() const noexcept { return destination_; }
    // (last − first) / (frames − 1) of the frames' times; 1/60 s for fewer than
    // two frames or times that never advance.
    double frame_time_s() const noexcept;

private:
    void remove_temporaries() noexcept;

    std::string destination_;
    std::string motion_path_;
    std::string assembled_path_;
    const Rig& rig_;
    std::FILE* motion_ = nullptr;
    bool write_failed_ = false;
    bool finished_ = false;
    std::uint64_t frames_ = 0;
    double first_time_s_ = 0;
    double last_time_s_ = 0;
};

}  // namespace relay
