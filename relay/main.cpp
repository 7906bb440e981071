// pose_relay: forwards the service's poses to avatar programs over VMC and/or
// records them to BVH; or converts a recorded take to BVH (docs/relay.md).
// Every input is checked before connecting or converting; each refusal is one
// line on standard error and exit status 2.
#include "bvh_recorder.hpp"
#include "frame_forwarder.hpp"
#include "live_run.hpp"
#include "offline_run.hpp"
#include "relay_options.hpp"
#include "rig.hpp"
#include "stop_request.hpp"
#include "vmc_targets.hpp"

#include <avatar/avatar_data_path.hpp>
#include <avatar/avatar_data_reader.hpp>
#include <takes/replay_take.hpp>
#include <wire/printable.hpp>

#include <chrono>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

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

// An output over one of the inputs would destroy it: the same file, however named.
void refuse_overwriting(const std::string& bvh, const std::string& input, const std::string& what) {
    std::error_code ec;
    if (std::filesystem::equivalent(std::filesystem::path(bvh), std::filesystem::path(input), ec)) {
        throw std::runtime_error("--bvh " + bvh + " is the " + what + " " + input + " itself");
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
        if (options.bvh) {
            refuse_overwriting(*options.bvh, avatar, "avatar file");
            if (options.take) refuse_overwriting(*options.bvh, *options.take, "take");
        }
        const relay::Rig rig = load_rig(avatar);
        std::optional<takes::ReplayTake> take;
        if (options.take) {
            take.emplace(load_take(*options.take));
            relay::check_take_frames(*take, *options.take);
        }
        std::optional<relay::VmcTargets> vmc;
        if (!options.vmc.empty()) vmc.emplace(options.vmc);
        std::optional<relay::BvhRecorder> bvh;
        if (options.bvh) bvh.emplace(*options.bvh, rig, options.bvh_style, options.fps);

        if (take) return relay::run_offline(*take, *bvh);
        relay::FrameForwarder forwarder(rig, vmc ? &*vmc : nullptr, bvh ? &*bvh : nullptr, started);
        return relay::run_live(options, forwarder, bvh ? &*bvh : nullptr);
    } catch (const std::exception& e) {
        std::cerr << "pose_relay: " << printable(e.what()) << std::endl;
        return 2;
    }
}
