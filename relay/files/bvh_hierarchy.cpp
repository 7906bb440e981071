#include "files/bvh_hierarchy.hpp"

#include <charconv>

namespace relay {
namespace {

constexpr double cm_per_m = 100.0;

std::string fixed(double value) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6).ptr;
    return std::string(text, end);
}

std::string offset_line(const std::string& indent, Vec3 metres) {
    const Vec3 cm = cm_per_m * metres;
    return indent + "OFFSET " + fixed(cm.x) + " " + fixed(cm.y) + " " + fixed(cm.z) + "\n";
}

void write_joint(const BvhSkeleton& skeleton, int joint, int depth, std::string& out) {
    const std::string indent(static_cast<std::size_t>(depth), '\t');
    const auto j = static_cast<std::size_t>(joint);
    const int parent = joint_parents[j];
    if (parent < 0) {
        // At the origin: importers disagree on the root's OFFSET (Blender reads the
        // position channels as absolute, three.js adds them to it), and agree on zero.
        out += "ROOT " + skeleton.names[j] + "\n{\n";
        out += offset_line("\t", Vec3{0, 0, 0});
        out += "\tCHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation Yrotation\n";
    } else {
        out += indent + "JOINT " + skeleton.names[j] + "\n" + indent + "{\n";
        out += offset_line(indent + "\t", skeleton.rest[j] - skeleton.rest[static_cast<std::size_t>(parent)]);
        out += indent + "\tCHANNELS 3 Zrotation Xrotation Yrotation\n";
    }
    bool leaf = true;
    for (std::size_t c = 0; c < joint_count; ++c) {
        if (joint_parents[c] != joint) continue;
        leaf = false;
        write_joint(skeleton, static_cast<int>(c), depth + 1, out);
    }
    if (leaf) {
        // A leaf's bone continues past it by half its length, so that none has length zero.
        const Vec3 bone = skeleton.rest[j] - skeleton.rest[static_cast<std::size_t>(parent)];
        out += indent + "\tEnd Site\n" + indent + "\t{\n";
        out += offset_line(indent + "\t\t", 0.5 * bone);
        out += indent + "\t}\n";
    }
    out += indent + "}\n";
}

}  // namespace

std::string bvh_hierarchy(const BvhSkeleton& skeleton) {
    std::string out = "HIERARCHY\n";
    write_joint(skeleton, 0, 0, out);
    return out;
}

}  // namespace relay
