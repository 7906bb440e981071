// pose_relay: forwards the service's poses to avatar programs over VMC, to
// browsers (--web) and/or records them to BVH, glTF and VRM Animation files;
// or converts a recorded take to those, or plays it to browsers (docs/relay.md,
// docs/viewer.md).
// Every input is checked before connecting or converting; each refusal is one
// line on standard error and exit status 2.
#include "files/bvh_recorder.hpp"
#include "files/gltf_recorder.hpp"
#include "live/frame_forwarder.hpp"
#include "live/live_run.hpp"
#include "live/performer.hpp"
#include "take/take_conversion.hpp"
#include "relay_options.hpp"
#include "rig/rig.hpp"
#include "stop_request.hpp"
#include "take/take_player.hpp"
#include "vmc/vmc_targets.hpp"
#include "web/viewer_files.hpp"
#include "web/web_server.hpp"

#include <avatar/avatar_data_path.hpp>
#include <avatar/avatar_data_reader.hpp>
#include <takes/replay_take.hpp>
#include <wire/printable.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <iostream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// A reason may quote a file's bytes: escaped, so that it stays one line.
std::string printable(const std::string& text) {
    std::string out;
    wire::append_printable(out, text);
    return out;
}

std::string avatar_path(const relay::RelayOptions& options, int argc, char** argv) {
    if (options.avatar) return *options.avatar;
    const char* program = argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : "";
    return avatar::avatar_data_path(program).string();
}

relay::Rig load_rig(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::path(path), ec)) {
        throw std::runtime_error("avatar file " + path + " is missing");
    }
    std::vector<Vec3f> left_first, left_second, right_first, right_second, skeleton;
    try {
        avatar::load_avatar_data(path, left_first, left_second, right_first, right_second, skeleton);
        return relay::make_rig(skeleton);
    } catch (const std::exception& e) {
        throw std::runtime_error("bad avatar file " + path + ": " + e.what());
    }
}

takes::ReplayTake load_take(const std::string& path) {
    try {
        return takes::ReplayTake::load(path);
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot read take " + path + ": " + e.what());
    }
}

// The page's files, from share/ beside the program's folder.
relay::web::ViewerFiles load_viewer_files(int argc, char** argv) {
    const char* program = argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : "";
    const auto program_folder = avatar::avatar_data_path(program).parent_path().parent_path();
    return relay::web::ViewerFiles(relay::web::viewer_folder(program_folder));
}

relay::web::RestSkeleton rest_skeleton(const relay::Rig& rig) {
    relay::web::RestSkeleton rest{};
    for (std::size_t j = 0; j < rest.size(); ++j) rest[j] = {rig.rest[j].x, rig.rest[j].y, rig.rest[j].z};
    return rest;
}

// The same file, however named; for a file not there yet, the same path once made absolute.
bool same_file(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::equivalent(fs::path(a), fs::path(b), ec)) return true;
    const fs::path full_a = fs::weakly_canonical(fs::path(a), ec);
    if (ec) return false;
    const fs::path full_b = fs::weakly_canonical(fs::path(b), ec);
    return !ec && full_a == full_b;
}

// An output over one of the inputs would destroy it, two outputs on one file
// would lose one: each is refused, naming its option.
void refuse_overwriting(const std::vector<std::pair<std::string, std::string>>& outputs, const std::string& avatar,
                        const std::optional<std::string>& take) {
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        const auto& [option, path] = outputs[k];
        if (same_file(path, avatar)) {
            throw std::runtime_error(option + " " + path + " is the avatar file " + avatar + " itself");
        }
        if (take && same_file(path, *take)) {
            throw std::runtime_error(option + " " + path + " is the take " + *take + " itself");
        }
        for (std::size_t i = 0; i < k; ++i) {
            if (same_file(path, outputs[i].second)) {
                throw std::runtime_error(option + " " + path + " is the file of " + outputs[i].first + " too");
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    relay::catch_stop_requests();
    const auto parsed = relay::parse_relay_options(argc, argv);
    if (!parsed.options) return parsed.exit_code;
    const relay::RelayOptions& options = *parsed.options;
    try {
        const std::string avatar = avatar_path(options, argc, argv);
        std::vector<std::pair<std::string, std::string>> outputs;
        if (options.bvh) outputs.emplace_back("--bvh", *options.bvh);
        if (options.gltf) outputs.emplace_back("--gltf", *options.gltf);
        if (options.vrma) outputs.emplace_back("--vrma", *options.vrma);
        refuse_overwriting(outputs, avatar, options.take);
        const relay::Rig rig = load_rig(avatar);
        std::optional<takes::ReplayTake> take;
        if (options.take) {
            take.emplace(load_take(*options.take));
            relay::check_take_frames(*take, *options.take);
        }
        // Each performer's receivers, resolved before connecting.
        std::vector<std::unique_ptr<relay::VmcTargets>> vmc;
        for (const std::int64_t uid : options.uids) {
            std::vector<std::string> addresses;
            for (const relay::VmcReceiver& receiver : options.vmc) {
                if (receiver.uid == uid) addresses.push_back(receiver.address);
            }
            vmc.push_back(addresses.empty() ? nullptr : std::make_unique<relay::VmcTargets>(addresses));
        }
        std::optional<relay::BvhRecorder> bvh;
        std::optional<relay::GltfRecorder> gltf, vrma;
        std::vector<relay::FrameRecorder*> recordings;
        if (options.bvh) recordings.push_back(&bvh.emplace(*options.bvh, rig, options.bvh_style, options.fps));
        if (options.gltf) {
            recordings.push_back(&gltf.emplace(*options.gltf, rig, relay::GltfFlavour::gltf, options.fps));
        }
        if (options.vrma) {
            recordings.push_back(&vrma.emplace(*options.vrma, rig, relay::GltfFlavour::vrma, options.fps));
        }

        std::optional<relay::web::ViewerFiles> viewer_files;
        std::optional<relay::web::WebServer> web;
        if (options.web) {
            viewer_files.emplace(load_viewer_files(argc, argv));
            // A seat per performer live; a take plays as the first performer.
            std::vector<relay::web::PerformerSeat> seats;
            for (const std::int64_t uid : options.uids) {
                seats.push_back({uid, rest_skeleton(rig)});
                if (take) break;
            }
            web.emplace(*options.web, options.web_max, *viewer_files, std::move(seats));
            web->start();
            std::cout << "Viewer at " << web->url() << std::endl;
        }
        std::optional<std::chrono::seconds> limit;
        if (options.seconds) limit = std::chrono::seconds(*options.seconds);

        if (take && web) return relay::play_take(*take, *web, limit);
        if (take) return relay::convert_take(*take, recordings);
        // The recordings take the first performer.
        std::vector<std::unique_ptr<relay::Performer>> performers;
        for (std::size_t i = 0; i < options.uids.size(); ++i) {
            performers.push_back(std::make_unique<relay::Performer>(
                options.uids[i], rig, vmc[i].get(), web ? &*web : nullptr, i,
                i == 0 ? std::span<relay::FrameRecorder* const>(recordings) : std::span<relay::FrameRecorder* const>{},
                started));
        }
        return relay::run_live(options, performers, recordings, web ? &*web : nullptr);
    } catch (const std::exception& e) {
        std::cerr << "pose_relay: " << printable(e.what()) << std::endl;
        return 2;
    }
}
