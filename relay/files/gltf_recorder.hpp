// Records frames into a binary glTF 2.0 file (.glb) or a VRM Animation 1.0
// file (.vrma, a .glb with the VRMC_vrm_animation extension) on the stream's
// own clock (docs/relay.md): FrameRecorder's grid, a key at each slot a frame
// reached (and at the last slot of a gap, holding the pose before it), keyed
// at slot × step seconds, so that the file shows at time t the pose the BVH
// file's frame t / step holds.
//
// glTF: a node per joint, named as ours, at the avatar's rest (our axes are
// glTF's: y up, facing +z, the body's left +x, metres), each joint's local
// rotation as a rotation channel and the pelvis's position as a translation
// channel. VRMA: the same nodes on the rig's T-posed humanoid, the rotations
// aligned to it as VMC sends them (rig/rig.hpp), the 22 bones of the VMC table as
// VRM's humanoid bones, the hips' position as its translation.
#pragma once

#include "files/frame_recorder.hpp"
#include "rig/rig.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace relay {

enum class GltfFlavour { gltf, vrma };

class GltfRecorder final : public FrameRecorder {
public:
    // frames_per_second: the grid's rate; none: the stream's nominal step.
    // Throws std::runtime_error naming the path and the reason when the file
    // cannot be written there.
    GltfRecorder(std::string destination, const Rig& rig, GltfFlavour flavour,
                 std::optional<double> frames_per_second);

private:
    void begin(std::uint64_t slots, double step_s) override;
    void pose(std::uint64_t slot, const QuatMsg& msg) override;
    void hold(std::uint64_t first, std::uint64_t last) override;
    void end() override;
    void key(std::uint64_t slot);
    // The .glb container around the JSON text and the keys' bin_bytes.
    void write_glb(std::string text, std::size_t bin_bytes);

    GltfFlavour flavour_;
    std::array<Vec3, joint_count> rest_;       // the nodes' rest points
    std::array<Quat, joint_count> alignment_;  // identity for glTF; the rig's for VRMA
    double step_s_ = 0;
    // The last pose keyed, each rotation on the side of the one before it
    // (a sampler interpolates between neighbouring keys).
    Vec3 trans_;
    std::array<Quat, joint_count> rotation_{};
    // The keys, held in memory until end(): 4 bytes for the time, 16 for
    // each rotation, 12 for the translation (400 bytes a key).
    std::vector<float> times_;
    std::array<std::vector<float>, joint_count> rotations_;
    std::vector<float> translations_;
};

}  // namespace relay
