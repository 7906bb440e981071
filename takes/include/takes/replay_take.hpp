// A recorded take: its frames' poses and the moments they arrived, from the
// .npy file `python -m zumavo record` writes (a 1-D array of the take's
// structured type, see docs/pose_service.md). pose_service replays it,
// pose_relay converts it.
#pragma once

#include <zumavo_ws_sdk.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace takes {

// The take's element type as a .npy header describes it (written as
// NpyHeader::descr is): the 408 frame bytes in wire order, then the arrival
// time in seconds (float64), packed: 416 bytes. A take alone counts from its
// first frame; takes recorded in one run count from the run's first frame of
// any of them, so that each keeps its place on their common clock.
inline constexpr std::string_view take_descr =
    "[('trans','<f4',(3,)),('root_quat_xyzw','<f4',(4,)),('joint_quats','<f4',(23,4)),"
    "('sequence','<u4'),('timestamp_ms','<u8'),('arrival_s','<f8')]";

class ReplayTake {
public:
    using Duration = std::chrono::steady_clock::duration;

    // Reads and checks the whole file; throws std::runtime_error saying what is wrong.
    static ReplayTake load(const std::string& path);

    std::uint64_t size() const noexcept { return frames_.size(); }
    // The k-th frame sent on a connection: the take from its start, looping.
    // Sequence number and timestamp are the sender's to set.
    const QuatMsg& frame(std::uint64_t k) const noexcept { return frames_[k % frames_.size()]; }
    // How long after frame k frame k + 1 is due: the recorded gap; after the
    // take's last frame its mean gap, or `fallback` where that is zero.
    Duration gap_after(std::uint64_t k, Duration fallback) const noexcept;
    // When frame k (k < size()) arrived, in seconds after the first frame.
    double arrival_s(std::uint64_t k) const noexcept {
        return std::chrono::duration<double>(offsets_[k]).count();
    }
    // Frame 0's arrival_s as the file has it: where the take starts on its run's clock.
    double first_arrival_s() const noexcept { return first_arrival_s_; }

private:
    std::vector<QuatMsg> frames_;
    std::vector<Duration> offsets_;  // arrival of each frame after the first
    double first_arrival_s_ = 0;
};

}  // namespace takes
