// Records frames into a BVH file on the stream's own clock (docs/relay.md):
// FrameRecorder's grid, each slot a motion line, with the header before them.
#pragma once

#include "files/bvh_skeleton.hpp"
#include "files/frame_recorder.hpp"

#include <zumavo_ws_sdk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace relay {

class BvhRecorder final : public FrameRecorder {
public:
    // style: the file's joint names and rest. frames_per_second: the grid's
    // rate; none: the stream's nominal step. Throws std::runtime_error naming
    // the path and the reason when the file cannot be written there.
    BvhRecorder(std::string destination, const Rig& rig, BvhStyle style, std::optional<double> frames_per_second);
    ~BvhRecorder() override;

private:
    class MotionLine;
    void begin(std::uint64_t slots, double step_s) override;
    void pose(std::uint64_t slot, const QuatMsg& msg) override;
    void hold(std::uint64_t first, std::uint64_t last) override;
    void end() override;

    BvhSkeleton skeleton_;
    std::unique_ptr<MotionLine> line_;  // made in begin(): its buffer is large
};

}  // namespace relay
