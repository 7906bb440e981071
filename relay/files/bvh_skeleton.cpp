/*
 * Turns a rig and a style into the skeleton of a BVH file: every joint gets its name and rest
 * point first, and alignments are filled in only for the T-pose rest.
 */
#include "files/bvh_skeleton.hpp"

#include "vmc/vmc_bones.hpp"

namespace relay {

std::string bvh_joint_name(BvhNames names, std::size_t joint) {
    switch (names) {
        case BvhNames::ours: return std::string(joint_names[joint]);
        case BvhNames::mixamo: return std::string(mixamo_joint_names[joint]);
        case BvhNames::vrm: break;
    }
    for (const VmcBone& bone : vmc_bones) {
        if (static_cast<std::size_t>(bone.joint) != joint) continue;
        std::string name(bone.name);
        // Shifts the first letter by its distance from 'A', so the table's names must start with
        // an ASCII capital: 'L' becomes 'l'.
        name[0] = static_cast<char>(name[0] - 'A' + 'a');
        return name;
    }
    // The two joints VRM's humanoid has no bone for among the VMC ones.
    return joint == joint_index(wire::Joint::left_hand) ? "leftMiddleProximal" : "rightMiddleProximal";
}

BvhSkeleton make_bvh_skeleton(const Rig& rig, BvhStyle style) {
    BvhSkeleton skeleton;
    const bool tpose = style.rest == BvhRest::tpose;
    for (std::size_t j = 0; j < joint_count; ++j) {
        skeleton.names[j] = bvh_joint_name(style.names, j);
        skeleton.rest[j] = tpose ? rig.tpose[j] : rig.rest[j];
    }
    if (!tpose) return skeleton;
    for (std::size_t j = 0; j < joint_count; ++j) {
        bool leaf = true;
        for (std::size_t c = 0; c < joint_count; ++c) leaf = leaf && joint_parents[c] != static_cast<int>(j);
        // A leaf is no joint's parent; the root has children, so the parent index read here is
        // never negative.
        skeleton.alignment[j] = leaf ? rig.alignment[static_cast<std::size_t>(joint_parents[j])] : rig.alignment[j];
    }
    return skeleton;
}

}  // namespace relay
