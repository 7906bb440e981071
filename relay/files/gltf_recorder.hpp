// A take's binary glTF 2.0 file (.glb) or VRM Animation 1.0 file (.vrma, a
// .glb with the VRMC_vrm_animation extension) (docs/relay.md): on the take's
// grid, a key at each slot a frame reached (and at the last slot of a gap,
// holding the pose before it), keyed at slot × step seconds, so that the
// file shows at time t the pose the BVH file's frame t / step holds.
//
// glTF: a node per joint, named as ours, at the avatar's rest (our axes are
// glTF's: y up, facing +z, the body's left +x, metres), each joint's local
// rotation as a rotation channel and the pelvis's position as a translation
// channel. VRMA: the same nodes on the rig's T-posed humanoid, the rotations
// aligned to it as VMC sends them (rig/rig.hpp), the 22 bones of the VMC table as
// VRM's humanoid bones, the hips' position as its translation.
//
// A .glb of several performers holds a node tree for each (its nodes named
// with the prefix "uid3_"), all keyed in the one animation, each performer's
// channels on key times of its own; a file of one performer is as above.
#pragma once

#include "files/performer_rig.hpp"
#include "files/take_file.hpp"
#include "rig/rig.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace relay {

enum class GltfFlavour { gltf, vrma };

class GltfRecorder final : public TakeFile {
public:
    // performers: the file's, in the order of its node trees. Throws
    // std::runtime_error naming the path and the reason when the file cannot
    // be written there.
    GltfRecorder(std::string destination, const std::vector<PerformerRig>& performers, GltfFlavour flavour);

    void pose(std::size_t performer, std::uint64_t slot, const QuatMsg& msg) override;
    void hold(std::size_t performer, std::uint64_t first, std::uint64_t last) override;
    void end() override;

private:
    // One performer's node tree and keys.
    struct Performer {
        std::string prefix;                       // of its node names: "" alone in the file, else "uid3_"
        std::array<Vec3, joint_count> rest;       // the nodes' rest points
        std::array<Quat, joint_count> alignment;  // identity for glTF; the rig's for VRMA
        // The last pose keyed, each rotation on the side of the one before
        // it (a sampler interpolates between neighbouring keys).
        Vec3 trans;
        std::array<Quat, joint_count> rotation{};
        // The keys, held in memory until end(): 4 bytes for the time, 16
        // for each rotation, 12 for the translation (400 bytes a key).
        std::vector<float> times;
        std::array<std::vector<float>, joint_count> rotations;
        std::vector<float> translations;
    };

    void begin(std::uint64_t slots, double step_s) override;
    void key(Performer& performer, std::uint64_t slot);
    // The .glb container around the JSON text and the keys' bin_bytes.
    void write_glb(std::string text, std::size_t bin_bytes, std::size_t keys);

    GltfFlavour flavour_;
    double step_s_ = 0;
    std::vector<Performer> performers_;
};

}  // namespace relay
