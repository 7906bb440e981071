/*
 * Declares the options with CLI11, parses the command line, then applies the rules that tie
 * several options together. Values with a fixed form are checked as text before CLI11 converts
 * them. Options whose absence matters are read into locals and copied to the result only when they
 * were given. A broken rule is thrown as CLI11's own error type, so it ends in the same handler as
 * a parse failure.
 */
#include "relay_options.hpp"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace relay {
namespace {

// A number option's check, which says what it wants (CLI11's own range check
// calls a word "not in range").
// wants: "a whole number from 1 to 65535".
template <typename Number>
CLI::Validator number_from(Number min, Number max, const std::string& what) {
    const std::string wants = "wants " + what;
    // The lambda keeps its own copies of the limits and the message, because CLI11 runs it during
    // the parse, after this call has returned.
    return CLI::Validator(
        [min, max, wants](std::string& text) -> std::string {
            Number value{};
            const char* end = text.data() + text.size();
            const auto [stop, ec] = std::from_chars(text.data(), end, value);
            // The whole text has to be used up: "80x" stops at the x, and "+80" fails because
            // from_chars takes no plus sign. The range is tested as a negated "inside", so that a
            // NaN, for which both comparisons are false, is refused too.
            if (text.empty() || ec != std::errc{} || stop != end || !(value >= min && value <= max)) {
                return wants + ", got '" + text + "'";
            }
            return {};
        },
        what.starts_with("a whole") ? "INT" : "NUMBER");
}

// A word option's values, in the order --help lists them; a bad one is
// refused naming them all.
template <typename Value>
CLI::Option* add_choice(CLI::App& app, const std::string& name, Value& value,
                        std::vector<std::pair<std::string, Value>> choices, const std::string& description) {
    // Joined as "ours|mixamo|vrm", for both the help text and the refusal.
    std::string names;
    for (const auto& choice : choices) {
        if (!names.empty()) names += '|';
        names += choice.first;
    }
    // The callback writes through a reference, so the caller's variable has to live until the
    // parse is over; choices is copied because the parameter is gone by then. CLI11 runs the check
    // before the callback, so text that matches no choice never gets as far as the assignment.
    return app
        .add_option_function<std::string>(
            name,
            [&value, choices](const std::string& text) {
                for (const auto& choice : choices) {
                    if (choice.first == text) value = choice.second;
                }
            },
            description)
        ->option_text(names)
        ->check(CLI::Validator(
            [choices, names](std::string& text) -> std::string {
                for (const auto& choice : choices) {
                    if (choice.first == text) return {};
                }
                std::string why = "wants one of ";
                why += names;
                why += ", got '";
                why += text;
                why += "'";
                return why;
            },
            names));
}

}  // namespace

ParsedRelayOptions parse_relay_options(int argc, const char* const* argv) {
    RelayOptions options;
    CLI::App app{
        "Relays the motion-capture service's poses to avatar programs over VMC (OSC over UDP) "
        "and/or records them to BVH, glTF (.glb) and VRM Animation (.vrma) files; or converts a recorded "
        "take to those.",
        "pose_relay"};
    app.add_option("--host", options.host, "Service host")->capture_default_str();
    // The text is read as a long long, wider than the port's own type, so 70000 is read whole and
    // refused by the range.
    app.add_option("--port", options.port, "Service port")
        ->check(number_from<long long>(1, 65535, "a whole number from 1 to 65535"))
        ->capture_default_str();
    // The limits are those of the type, so this refuses only text that is not a whole number or
    // does not fit in 64 bits.
    app.add_option("--uid", options.uid, "User id")
        ->check(number_from<std::int64_t>(std::numeric_limits<std::int64_t>::min(),
                                          std::numeric_limits<std::int64_t>::max(), "a whole number (64-bit)"))
        ->capture_default_str();
    // A plain local, since the field is an optional that has to stay empty without the option. The
    // check's upper limit of 1,000,000,000 fits in 32 bits.
    std::uint32_t seconds = 0;
    auto* seconds_option =
        app.add_option("--seconds", seconds, "Stop after N seconds (default: at Ctrl-C or SIGTERM)")
            ->check(number_from<long long>(1, 1'000'000'000, "a whole number of seconds, at least 1"));
    // Each --vmc takes exactly one value, and TakeAll keeps those of every repeat, so giving it
    // twice yields two receivers. The text is stored without a check of its form here.
    app.add_option("--vmc", options.vmc,
                   "Send every frame over VMC to HOST:PORT (e.g. 127.0.0.1:39539); repeatable")
        ->option_text("HOST:PORT")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    std::string bvh, gltf, vrma, avatar, take;
    auto* bvh_option = app.add_option("--bvh", bvh, "Record the motion to this BVH file")->option_text("FILE");
    auto* gltf_option =
        app.add_option("--gltf", gltf,
                       "Record the motion to this binary glTF file (.glb): a node per joint, at the avatar's rest")
            ->option_text("FILE");
    auto* vrma_option =
        app.add_option("--vrma", vrma,
                       "Record the motion to this VRM Animation file (.vrma), for any VRM avatar")
            ->option_text("FILE");
    // Reads the counts when it is called, so it means something only after the parse.
    const auto records = [&] {
        return bvh_option->count() > 0 || gltf_option->count() > 0 || vrma_option->count() > 0;
    };
    auto* avatar_option = app.add_option(
        "--avatar", avatar,
        "Avatar file whose 24 skeleton points are the rest pose (default: "
        "sample_data/avatar_parsed_data.json beside the program)")->option_text("FILE");
    auto* take_option = app.add_option(
        "--take", take,
        "Convert this take (.npy from python -m zumavo record) to --bvh, --gltf and/or --vrma, offline")
        ->option_text("FILE");
    // CLI11 looks the name up here, so --vmc has to be declared above. Giving both is then a parse
    // error, with status 2.
    take_option->excludes("--vmc");
    std::string web_text;
    auto* web_option =
        app.add_option("--web", web_text,
                       "Serve a live 3D view of the poses to browsers at [HOST:]PORT (HOST: 127.0.0.1 unless "
                       "named; PORT 0: any free one); the address is printed (docs/viewer.md)")
            ->option_text("[HOST:]PORT")
            ->check(CLI::Validator(
                [](std::string& text) -> std::string {
                    // Parsed here only for the verdict and the reason; the address itself is made
                    // after the parse.
                    std::string why;
                    if (web::parse_web_address(text, why)) return {};
                    return "wants [HOST:]PORT, got '" + text + "': " + why;
                },
                "[HOST:]PORT"));
    // Starts at the field's default, so --help shows 16 and copying it back is right whether or
    // not the option was given.
    std::size_t web_max = options.web_max;
    auto* web_max_option = app.add_option("--web-max", web_max, "Browsers served at once; one more is refused")
                               ->check(number_from<long long>(1, 1000, "a whole number from 1 to 1000"))
                               ->capture_default_str();
    double fps = 0;
    auto* fps_option = app.add_option("--fps", fps,
                                      "The recordings' frames per second (default: the stream's own rate)")
                           ->check(number_from<double>(0.001, 10000, "a number of frames per second from 0.001 to 10000"));
    // Both choices write straight into bvh_style and need no copying afterwards; the returned
    // options are kept to tell whether they were given.
    auto* names_option = add_choice<BvhNames>(
        app, "--bvh-names", options.bvh_style.names,
        {{"ours", BvhNames::ours}, {"mixamo", BvhNames::mixamo}, {"vrm", BvhNames::vrm}},
        "The BVH file's joint names: ours (pelvis, left_hip, ...), Mixamo-style (Hips, LeftUpLeg, ...) "
        "or VRM's humanoid bones (hips, leftUpperLeg, ...) (default: ours)");
    auto* rest_option = add_choice<BvhRest>(
        app, "--bvh-rest", options.bvh_style.rest, {{"ours", BvhRest::ours}, {"tpose", BvhRest::tpose}},
        "The BVH file's rest pose: the avatar's own (arms down) or a T-pose (arms out sideways, "
        "rotations relative to it) (default: ours)");

    try {
        app.parse(argc, argv);
        const bool serves = web_option->count() > 0;
        // A take is either converted to files or played with --web: this rule refuses neither, the
        // next one both.
        if (take_option->count() > 0 && !records() && !serves) {
            throw CLI::ValidationError("--take needs --bvh, --gltf or --vrma FILE to convert to, or --web to play it");
        }
        if (take_option->count() > 0 && records() && serves) {
            throw CLI::ValidationError("--take with --web plays the take: give no --bvh, --gltf or --vrma with it");
        }
        // A played take may be cut short by --seconds, but a conversion runs through the whole
        // take.
        if (take_option->count() > 0 && seconds_option->count() > 0 && !serves) {
            throw CLI::ValidationError("--seconds ends a live session or a take played with --web, not a conversion");
        }
        if (web_max_option->count() > 0 && !serves) {
            throw CLI::ValidationError("--web-max needs --web [HOST:]PORT");
        }
        for (const auto& [option, path] : {std::pair{bvh_option, &bvh}, std::pair{gltf_option, &gltf},
                                           std::pair{vrma_option, &vrma}}) {
            // An option can be given with an empty value, as when a quoted shell variable is
            // unset. It still counts as given, so records() alone would let it through.
            if (option->count() > 0 && path->empty()) {
                std::string why = option->get_name();
                why += ": the file name is empty";
                throw CLI::ValidationError(why);
            }
        }
        if (fps_option->count() > 0 && !records()) {
            throw CLI::ValidationError("--fps needs --bvh, --gltf or --vrma FILE to record");
        }
        for (const CLI::Option* needs_bvh : {names_option, rest_option}) {
            if (needs_bvh->count() > 0 && bvh_option->count() == 0) {
                std::string why = needs_bvh->get_name();
                why += " needs --bvh FILE to record";
                throw CLI::ValidationError(why);
            }
        }
        // A take without an output has been refused above, so this catches a live session with
        // nowhere to send its poses.
        if (options.vmc.empty() && !records() && !serves) {
            throw CLI::ValidationError(
                "nothing to do: give --vmc HOST:PORT, --web [HOST:]PORT and/or --bvh, --gltf or --vrma FILE");
        }
    } catch (const CLI::CallForHelp&) {
        // CallForHelp derives from ParseError, so it has to be caught first; otherwise --help
        // would be reported as an error with status 2.
        std::cout << app.help();
        return {std::nullopt, 0};
    } catch (const CLI::ParseError& e) {
        std::cerr << "pose_relay: " << e.what() << " (see --help)" << std::endl;
        return {std::nullopt, 2};
    }
    // The count decides, not the value, so an option that was not given leaves its optional empty.
    if (seconds_option->count() > 0) options.seconds = seconds;
    if (bvh_option->count() > 0) options.bvh = bvh;
    if (gltf_option->count() > 0) options.gltf = gltf;
    if (vrma_option->count() > 0) options.vrma = vrma;
    if (avatar_option->count() > 0) options.avatar = avatar;
    if (take_option->count() > 0) options.take = take;
    if (fps_option->count() > 0) options.fps = fps;
    if (web_option->count() > 0) {
        std::string why;
        // The same parser accepted this text in the option's check, so the reason is not looked
        // at.
        options.web = web::parse_web_address(web_text, why);
    }
    options.web_max = web_max;
    return {std::move(options), 0};
}

}  // namespace relay
