// pose_relay: forwards the service's poses to avatar programs over VMC, to
// browsers (--web) and/or records them to BVH, glTF and VRM Animation files;
// or converts a recorded take to those, or plays it to browsers (docs/relay.md,
// docs/viewer.md).
// Every input is checked before connecting or converting; each refusal is one
// line on standard error and exit status 2.
#include "files/take_recording.hpp"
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
    // The append function adds to its first argument, so it starts from an empty string and the
    // result holds just the escaped text.
    std::string out;
    wire::append_printable(out, text);
    return out;
}

// An --avatar path wins over the default one, which is looked up from the program's own name. A
// process can be started with no arguments or a null argv[0], so an empty string then takes the
// place of the null pointer.
std::string avatar_path(const relay::RelayOptions& options, int argc, char** argv) {
    if (options.avatar) return *options.avatar;
    const char* program = argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : "";
    return avatar::avatar_data_path(program).string();
}

relay::Rig load_rig(const std::string& path) {
    // With the error_code overload, a path that cannot be examined gives false instead of a
    // filesystem exception, so it is refused with the same one-line message as an absent file.
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::path(path), ec)) {
        throw std::runtime_error("avatar file " + path + " is missing");
    }
    // The loader fills all five lists, but only the skeleton goes into the rig; the other four are
    // dropped on return.
    std::vector<Vec3f> left_first, left_second, right_first, right_second, skeleton;
    try {
        avatar::load_avatar_data(path, left_first, left_second, right_first, right_second, skeleton);
        return relay::make_rig(skeleton);
    } catch (const std::exception& e) {
        throw std::runtime_error("bad avatar file " + path + ": " + e.what());
    }
}

// Rethrows whatever the loader reports with the path in front, since with several takes the reason
// alone would not tell which file it is about.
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
    // The default avatar file lies in sample_data/ beside the program, so the first parent_path
    // drops the file name and the second drops sample_data, leaving the program's folder. An
    // --avatar option has no influence here.
    const auto program_folder = avatar::avatar_data_path(program).parent_path().parent_path();
    return relay::web::ViewerFiles(relay::web::viewer_folder(program_folder));
}

// The loop is bounded by the page's array, so the rig needs at least that many rest points.
relay::web::RestSkeleton rest_skeleton(const relay::Rig& rig) {
    relay::web::RestSkeleton rest{};
    for (std::size_t j = 0; j < rest.size(); ++j) rest[j] = {rig.rest[j].x, rig.rest[j].y, rig.rest[j].z};
    return rest;
}

// The same file, however named; for a file not there yet, the same path once made absolute.
bool same_file(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Compares the files themselves, so two names linked to one file match. When this fails, as it
    // does for an output not written yet, ec is ignored and the paths are compared below.
    if (fs::equivalent(fs::path(a), fs::path(b), ec)) return true;
    // Resolves the part of the path that exists and tidies the rest, so "./a.bvh" and "a.bvh" come
    // out equal even before a.bvh is there.
    const fs::path full_a = fs::weakly_canonical(fs::path(a), ec);
    if (ec) return false;
    const fs::path full_b = fs::weakly_canonical(fs::path(b), ec);
    return !ec && full_a == full_b;
}

// An output over one of the inputs would destroy it, two outputs on one file
// would lose one: each is refused, naming its option.
void refuse_overwriting(const std::vector<std::pair<std::string, std::string>>& outputs, const std::string& avatar,
                        const std::vector<relay::TakeSource>& takes) {
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        const auto& [option, path] = outputs[k];
        if (same_file(path, avatar)) {
            throw std::runtime_error(option + " " + path + " is the avatar file " + avatar + " itself");
        }
        for (const relay::TakeSource& take : takes) {
            if (same_file(path, take.path)) {
                throw std::runtime_error(option + " " + path + " is the take " + take.path + " itself");
            }
        }
        // Looking only at earlier outputs compares each pair once, and the message names the later
        // option first.
        for (std::size_t i = 0; i < k; ++i) {
            if (same_file(path, outputs[i].second)) {
                throw std::runtime_error(option + " " + path + " is the file of " + outputs[i].first + " too");
            }
        }
    }
}

}  // namespace

// Runs in one direction: parse, check the inputs, open the outputs, then hand over to one of three
// modes. Anything thrown on the way ends in the catch below with status 2.
int main(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    relay::catch_stop_requests();
    const auto parsed = relay::parse_relay_options(argc, argv);
    // Without options there is nothing left to say: the parser has already printed the help or the
    // refusal.
    if (!parsed.options) return parsed.exit_code;
    const relay::RelayOptions& options = *parsed.options;
    try {
        const std::string avatar = avatar_path(options, argc, argv);
        // One uid per take, or the --uid list when live. The vmc, recorded_performers, seats and
        // performers lists are built in this order, so an index means the same performer in each.
        const std::vector<std::int64_t> uids = relay::performer_uids(options);
        // Done before any output is opened, so a refused command leaves the files as they were.
        refuse_overwriting(relay::TakeRecording::files(options, uids), avatar, options.takes);
        const relay::Rig rig = load_rig(avatar);
        std::vector<takes::ReplayTake> recorded;
        std::vector<std::string> take_paths;
        for (const relay::TakeSource& source : options.takes) {
            recorded.push_back(load_take(source.path));
            // Every frame is checked up front, so a bad one ends the run here and not halfway
            // through a conversion.
            relay::check_take_frames(recorded.back(), source.path);
            take_paths.push_back(source.path);
        }
        relay::check_common_clock(recorded, take_paths);
        // Each performer's receivers, resolved before connecting.
        std::vector<std::unique_ptr<relay::VmcTargets>> vmc;
        for (const std::int64_t uid : uids) {
            std::vector<std::string> addresses;
            for (const relay::VmcReceiver& receiver : options.vmc) {
                if (receiver.uid == uid) addresses.push_back(receiver.address);
            }
            vmc.push_back(addresses.empty() ? nullptr : std::make_unique<relay::VmcTargets>(addresses));
        }
        std::vector<relay::TakeRecording::Performer> recorded_performers;
        for (const std::int64_t uid : uids) recorded_performers.push_back({uid, &rig});
        relay::TakeRecording recording(options, recorded_performers);

        // Declared before the server, which is handed a reference to it: locals are destroyed in
        // reverse order, so the server goes first.
        std::optional<relay::web::ViewerFiles> viewer_files;
        std::optional<relay::web::WebServer> web;
        if (options.web) {
            viewer_files.emplace(load_viewer_files(argc, argv));
            // A seat per performer: live, or each take's.
            std::vector<relay::web::PerformerSeat> seats;
            for (const std::int64_t uid : uids) seats.push_back({uid, rest_skeleton(rig)});
            web.emplace(*options.web, options.web_max, *viewer_files, std::move(seats));
            web->start();
            // The endl flushes, so that a program reading this through a pipe gets the address
            // while the session is still running.
            std::cout << "Viewer at " << web->url() << std::endl;
        }
        std::optional<std::chrono::seconds> limit;
        if (options.seconds) limit = std::chrono::seconds(*options.seconds);

        // The option checks allow a take either --web or output files, not both, so this test and
        // the next cannot compete for one command.
        if (!recorded.empty() && web) return relay::play_takes(recorded, *web, limit);
        if (!recorded.empty()) return relay::convert_takes(recorded, recording);
        std::vector<std::unique_ptr<relay::Performer>> performers;
        for (std::size_t i = 0; i < uids.size(); ++i) {
            // Passes plain pointers to objects declared earlier in this function, which therefore
            // outlive the performers; null means that this output is not in use.
            performers.push_back(std::make_unique<relay::Performer>(uids[i], rig, vmc[i].get(), web ? &*web : nullptr,
                                                                    recording.empty() ? nullptr : &recording, i,
                                                                    started));
        }
        return relay::run_live(options, performers, recording, web ? &*web : nullptr);
    } catch (const std::exception& e) {
        std::cerr << "pose_relay: " << printable(e.what()) << std::endl;
        return 2;
    }
}
