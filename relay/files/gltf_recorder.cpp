#include "files/gltf_recorder.hpp"

#include "files/bvh_skeleton.hpp"
#include "rig/pose.hpp"
#include "vmc/vmc_bones.hpp"

#include <nlohmann/json.hpp>

#include <bit>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace relay {
namespace {

using json = nlohmann::json;

// The GLB container is written by hand: a 12-byte header ("glTF", version 2,
// the file's length), then two chunks, each its length, its type and its
// bytes: the JSON padded with spaces and the binary buffer padded with zeros
// to a multiple of 4 (glTF 2.0, "Binary glTF Layout"). Twenty lines, where a
// library (tinygltf, fx-gltf) would bring a model of the whole format and its
// image and file handling for a writer of one fixed shape.
constexpr std::uint32_t glb_magic = 0x46546C67;  // "glTF"
constexpr std::uint32_t glb_version = 2;
constexpr std::uint32_t chunk_json = 0x4E4F534A;  // "JSON"
constexpr std::uint32_t chunk_bin = 0x004E4942;   // "BIN\0"
constexpr int component_float = 5126;

// glTF's buffers are little-endian; so is every machine the relay is built for.
static_assert(std::endian::native == std::endian::little, "the glTF writer writes this machine's floats as they are");

std::string u32(std::uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

std::string_view bytes_of(const std::vector<float>& values) {
    return {reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float)};
}

json vec3(Vec3 v) { return json::array({v.x, v.y, v.z}); }

// The VRM humanoid bone of each joint, in VRM's lowerCamelCase; empty for the
// two hand joints, which the VMC table leaves out.
std::string vrm_bone(std::size_t joint) {
    for (const VmcBone& bone : vmc_bones) {
        if (static_cast<std::size_t>(bone.joint) == joint) return bvh_joint_name(BvhNames::vrm, joint);
    }
    return {};
}

// A node per joint (node first + j is joint j), at the rest points given,
// children by the joint parents, names after the prefix; VRMA names the
// humanoid's bones as VRM does.
void add_joint_nodes(json& nodes, const std::array<Vec3, joint_count>& rest, bool vrma, const std::string& prefix) {
    const std::size_t first = nodes.size();
    for (std::size_t j = 0; j < joint_count; ++j) {
        const int parent = joint_parents[j];
        json node;
        const std::string bone = vrma ? vrm_bone(j) : std::string{};
        node["name"] = prefix + (bone.empty() ? std::string(joint_names[j]) : bone);
        node["translation"] = vec3(parent < 0 ? rest[j] : rest[j] - rest[static_cast<std::size_t>(parent)]);
        json children = json::array();
        for (std::size_t c = 0; c < joint_count; ++c) {
            if (joint_parents[c] == static_cast<int>(j)) children.push_back(first + c);
        }
        if (!children.empty()) node["children"] = children;
        nodes.push_back(node);
    }
}

// The one animation's parts and the binary buffer they read: for each
// performer its key times, then each joint's rotations, then the pelvis's
// positions, all floats.
struct AnimationLayout {
    json views = json::array(), accessors = json::array(), samplers = json::array(), channels = json::array();
    std::size_t bytes = 0;
};

// One performer's part, its joints the nodes from first_node on.
void lay_out_performer(AnimationLayout& layout, std::size_t keys, float first_time_s, float last_time_s,
                       std::size_t first_node) {
    const auto add = [&](std::size_t bytes, const char* type, json extra) {
        layout.views.push_back({{"buffer", 0}, {"byteOffset", layout.bytes}, {"byteLength", bytes}});
        json accessor = {{"bufferView", layout.views.size() - 1}, {"componentType", component_float},
                         {"count", keys}, {"type", type}};
        accessor.update(extra);
        layout.accessors.push_back(accessor);
        layout.bytes += bytes;
        return layout.accessors.size() - 1;
    };
    const std::size_t input =
        add(keys * 4, "SCALAR", {{"min", json::array({first_time_s})}, {"max", json::array({last_time_s})}});
    const auto animate = [&](std::size_t output, std::size_t node, const char* path) {
        layout.samplers.push_back({{"input", input}, {"output", output}, {"interpolation", "LINEAR"}});
        layout.channels.push_back(
            {{"sampler", layout.samplers.size() - 1}, {"target", {{"node", node}, {"path", path}}}});
    };
    for (std::size_t j = 0; j < joint_count; ++j) {
        animate(add(keys * 16, "VEC4", json::object()), first_node + j, "rotation");
    }
    animate(add(keys * 12, "VEC3", json::object()), first_node, "translation");
}

// VRMC_vrm_animation 1.0: the 22 humanoid bones of the VMC table, each its node.
json vrm_animation_extension() {
    json bones = json::object();
    for (const VmcBone& bone : vmc_bones) {
        bones[vrm_bone(static_cast<std::size_t>(bone.joint))] = {{"node", bone.joint}};
    }
    return {{"specVersion", "1.0"}, {"humanoid", {{"humanBones", bones}}}};
}

}  // namespace

GltfRecorder::GltfRecorder(std::string destination, const std::vector<PerformerRig>& performers,
                           GltfFlavour flavour)
    : TakeFile(std::move(destination)), flavour_(flavour), performers_(performers.size()) {
    const bool vrma = flavour == GltfFlavour::vrma;
    for (std::size_t p = 0; p < performers.size(); ++p) {
        Performer& performer = performers_[p];
        const Rig& rig = *performers[p].rig;
        if (performers.size() > 1) performer.prefix = "uid" + std::to_string(performers[p].uid) + "_";
        for (std::size_t j = 0; j < joint_count; ++j) {
            performer.rest[j] = vrma ? rig.tpose[j] : rig.rest[j];
            performer.alignment[j] = vrma ? rig.alignment[j] : Quat{};
        }
    }
}

void GltfRecorder::begin(std::uint64_t, double step_s) { step_s_ = step_s; }

void GltfRecorder::pose(std::size_t p, std::uint64_t slot, const QuatMsg& msg) {
    Performer& performer = performers_[p];
    FramePose frame;
    read_frame_pose(msg, frame);
    performer.trans = frame.trans;
    for (std::size_t j = 0; j < joint_count; ++j) {
        const int parent = joint_parents[j];
        const Quat from_parent = parent < 0 ? Quat{} : performer.alignment[static_cast<std::size_t>(parent)];
        Quat q = aligned_rotation(from_parent, frame.rotation[j], performer.alignment[j]);
        // q and −q are the same rotation; the one nearer the last key keeps
        // the interpolation between them the short way round.
        const Quat& last = performer.rotation[j];
        if (!performer.times.empty() && q.x * last.x + q.y * last.y + q.z * last.z + q.w * last.w < 0) {
            q = {-q.x, -q.y, -q.z, -q.w};
        }
        performer.rotation[j] = q;
    }
    key(performer, slot);
}

void GltfRecorder::hold(std::size_t p, std::uint64_t, std::uint64_t last) { key(performers_[p], last); }

void GltfRecorder::key(Performer& performer, std::uint64_t slot) {
    performer.times.push_back(static_cast<float>(static_cast<double>(slot) * step_s_));
    for (std::size_t j = 0; j < joint_count; ++j) {
        const Quat& q = performer.rotation[j];
        performer.rotations[j].insert(performer.rotations[j].end(),
                                      {static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z),
                                       static_cast<float>(q.w)});
    }
    performer.translations.insert(performer.translations.end(),
                                  {static_cast<float>(performer.trans.x), static_cast<float>(performer.trans.y),
                                   static_cast<float>(performer.trans.z)});
}

void GltfRecorder::end() {
    const bool vrma = flavour_ == GltfFlavour::vrma;
    AnimationLayout layout;
    json nodes = json::array(), roots = json::array();
    std::size_t keys = 0;
    for (const Performer& performer : performers_) {
        if (performer.times.empty()) continue;  // no frame came from it: not in the file
        roots.push_back(nodes.size());
        lay_out_performer(layout, performer.times.size(), performer.times.front(), performer.times.back(),
                          nodes.size());
        add_joint_nodes(nodes, performer.rest, vrma, performer.prefix);
        keys += performer.times.size();
    }
    json gltf = {{"asset", {{"version", "2.0"}, {"generator", "pose_relay"}}},
                 {"scene", 0},
                 {"scenes", json::array({{{"nodes", roots}}})},
                 {"nodes", nodes},
                 {"buffers", json::array({{{"byteLength", layout.bytes}}})},
                 {"bufferViews", layout.views},
                 {"accessors", layout.accessors},
                 {"animations", json::array({{{"name", vrma ? "pose_relay VRM Animation" : "pose_relay"},
                                              {"samplers", layout.samplers},
                                              {"channels", layout.channels}}})}};
    if (vrma) {
        gltf["extensionsUsed"] = json::array({"VRMC_vrm_animation"});
        gltf["extensions"] = {{"VRMC_vrm_animation", vrm_animation_extension()}};
    }
    write_glb(gltf.dump(), layout.bytes, keys);
}

void GltfRecorder::write_glb(std::string text, std::size_t bin_bytes, std::size_t keys) {
    text.append((4 - text.size() % 4) % 4, ' ');
    const std::size_t bin_padding = (4 - bin_bytes % 4) % 4;  // none: every value is a float
    const std::size_t total = 12 + 8 + text.size() + 8 + bin_bytes + bin_padding;
    if (total > std::numeric_limits<std::uint32_t>::max()) {
        throw std::runtime_error("cannot write " + destination() + ": " + std::to_string(keys) +
                                 " keys are more than a .glb file holds (4 GiB)");
    }
    write(u32(glb_magic) + u32(glb_version) + u32(static_cast<std::uint32_t>(total)));
    write(u32(static_cast<std::uint32_t>(text.size())) + u32(chunk_json));
    write(text);
    write(u32(static_cast<std::uint32_t>(bin_bytes + bin_padding)) + u32(chunk_bin));
    for (const Performer& performer : performers_) {
        write(bytes_of(performer.times));
        for (const auto& rotations : performer.rotations) write(bytes_of(rotations));
        write(bytes_of(performer.translations));
    }
    write(std::string(bin_padding, '\0'));
}

}  // namespace relay
