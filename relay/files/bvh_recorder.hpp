// One performer's BVH file of a take (docs/relay.md): each slot of the
// take's grid a motion line, with the header before them.
#pragma once

#include "files/bvh_skeleton.hpp"
#include "files/take_file.hpp"

#include <zumavo_ws_sdk.h>

#include <cstdint>
#include <memory>
#include <string>

namespace relay {

class BvhRecorder final : public TakeFile {
public:
    // style: the file's joint names and rest. Throws std::runtime_error
    // naming the path and the reason when the file cannot be written there.
    BvhRecorder(std::string destination, const Rig& rig, BvhStyle style);
    ~BvhRecorder() override;

    // The file holds one performer.
    void pose(std::size_t performer, std::uint64_t slot, const QuatMsg& msg) override;
    void hold(std::size_t performer, std::uint64_t first, std::uint64_t last) override;
    void end() override;

private:
    class MotionLine;
    void begin(std::uint64_t slots, double step_s) override;

    BvhSkeleton skeleton_;
    std::unique_ptr<MotionLine> line_;  // made in begin(): its buffer is large
};

}  // namespace relay
