/*
 * Turns the command line into a RelayOptions, or into an exit status when there is nothing to run.
 * Three functions register the options with CLI11, which writes what it parses into the fields of
 * one CommandLine. check_combinations then looks at which options were given, chosen_options turns
 * the raw texts into typed values, and check_performers comes last because it needs those values.
 * A refusal at any step is a CLI11 parse error, which parse_relay_options catches and prints as
 * one line.
 */
#include "relay_options.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>
#include <string>
#include <string_view>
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
    // CLI11 takes an empty string from a check as acceptance and anything else as the reason for
    // refusal. The limits and the text are captured by value, because the check runs long after
    // this function has returned.
    return CLI::Validator(
        [min, max, wants](std::string& text) -> std::string {
            Number value{};
            const char* end = text.data() + text.size();
            const auto [stop, ec] = std::from_chars(text.data(), end, value);
            // The number must fill the whole text: "80x" stops at the x and is refused. The range
            // test is a negated "inside", since from_chars reads "nan" as a double and every
            // comparison with it is false; "below min or above max" would let it through.
            if (text.empty() || ec != std::errc{} || stop != end || !(value >= min && value <= max)) {
                return wants + ", got '" + text + "'";
            }
            return {};
        },
        what.starts_with("a whole") ? "INT" : "NUMBER");
}

// A whole number of 64 bits, as the whole text.
std::optional<std::int64_t> whole_number(std::string_view text) {
    // Gives nullopt for an empty text, a leading '+', anything after the digits, and a value
    // beyond 64 bits such as 9223372036854775808.
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || stop != end) return std::nullopt;
    return value;
}

// --uid's values, each one or a comma-separated list, in the order given.
// Throws CLI::ValidationError for an empty list, a uid that is not a number,
// one listed twice, more than max_performers.
std::vector<std::int64_t> performer_uids(const std::vector<std::string>& texts) {
    // Collects over all the texts, so "3,5" and then "7" give 3, 5, 7, and a uid repeated in a
    // later --uid is caught as well.
    std::vector<std::int64_t> uids;
    for (const std::string& text : texts) {
        // An empty text adds nothing here; if every text is empty, the check after the loop
        // refuses the list.
        if (text.empty()) continue;
        for (std::size_t start = 0;;) {
            // With no further comma, find gives npos, which min turns into the text's length: the
            // last item then runs to the end and the loop stops after it. For "3," the second item
            // is empty, so it is refused as not a number.
            const std::size_t comma = std::min(text.find(',', start), text.size());
            const std::string_view item = std::string_view(text).substr(start, comma - start);
            const auto uid = whole_number(item);
            if (!uid) {
                throw CLI::ValidationError("--uid: wants a whole number (64-bit), got '" + std::string(item) + "'");
            }
            if (std::find(uids.begin(), uids.end(), *uid) != uids.end()) {
                throw CLI::ValidationError("--uid: " + std::to_string(*uid) + " is listed twice");
            }
            uids.push_back(*uid);
            if (comma == text.size()) break;
            start = comma + 1;
        }
    }
    if (uids.empty()) throw CLI::ValidationError("--uid: wants a user id or a list of them, got none");
    if (uids.size() > max_performers) {
        throw CLI::ValidationError("--uid: at most " + std::to_string(max_performers) + " performers, got " +
                                   std::to_string(uids.size()));
    }
    return uids;
}

// --vmc's values, [UID=]HOST:PORT, each UID one of the performers (none: the
// first). The address itself is checked when it is resolved.
std::vector<VmcReceiver> vmc_receivers(const std::vector<std::string>& texts, const std::vector<std::int64_t>& uids) {
    // Needs at least one uid, for front(); the --uid parser above refuses an empty list, so its
    // result can be passed straight in.
    std::vector<VmcReceiver> receivers;
    for (const std::string& text : texts) {
        const std::size_t equals = text.find('=');
        if (equals == std::string::npos) {
            receivers.push_back({uids.front(), text});
            continue;
        }
        const auto uid = whole_number(std::string_view(text).substr(0, equals));
        if (!uid) {
            throw CLI::ValidationError("--vmc " + text + ": wants a user id (a whole number) before '='");
        }
        if (std::find(uids.begin(), uids.end(), *uid) == uids.end()) {
            throw CLI::ValidationError("--vmc " + text + ": uid " + std::to_string(*uid) + " is not one of --uid");
        }
        receivers.push_back({*uid, text.substr(equals + 1)});
    }
    return receivers;
}

// A word option's values, in the order --help lists them; a bad one is
// refused naming them all.
template <typename Value>
CLI::Option* add_choice(CLI::App& app, const std::string& name, Value& value,
                        std::vector<std::pair<std::string, Value>> choices, const std::string& description) {
    // Joined as "ours|mixamo|vrm", this serves both the help text and the refusal.
    std::string names;
    for (const auto& choice : choices) {
        if (!names.empty()) names += '|';
        names += choice.first;
    }
    return app
        .add_option_function<std::string>(
            name,
            [&value, choices](const std::string& text) {
                // CLI11 runs the check below before this callback, so one of the choices matches.
                // The target is held by reference and must outlive the parse; it keeps its default
                // when the option is not given.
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

// The command line while CLI11 reads it: the options as given, and what
// --help says of each.
struct CommandLine {
    CLI::App app{
        "Relays the motion-capture service's poses to avatar programs over VMC (OSC over UDP) "
        "and/or records them to BVH, glTF (.glb) and VRM Animation (.vrma) files; or converts a recorded "
        "take to those.",
        "pose_relay"};
    // CLI11 keeps references to these fields from registration until the parse is over, so the
    // object has to stay where it is. Options with a plain default, such as host and port, are
    // written straight into this one.
    RelayOptions options;
    // The values RelayOptions keeps optional, until their option is seen given.
    std::uint32_t seconds = 0;
    std::string bvh, gltf, vrma, avatar, web;
    // The "0" is the default performer; CLI11 replaces the list when --uid is given and does not
    // add to it.
    std::vector<std::string> takes, uids{"0"}, vmc;
    // Takes its default from options, which must therefore be declared above it.
    std::size_t web_max = options.web_max;
    double fps = 0;
    // The app owns the options; these pointers are null until the add functions below set them, so
    // given() and records() can be called only after that.
    CLI::Option* seconds_option = nullptr;
    CLI::Option* bvh_option = nullptr;
    CLI::Option* gltf_option = nullptr;
    CLI::Option* vrma_option = nullptr;
    CLI::Option* avatar_option = nullptr;
    CLI::Option* take_option = nullptr;
    CLI::Option* web_option = nullptr;
    CLI::Option* web_max_option = nullptr;
    CLI::Option* fps_option = nullptr;
    CLI::Option* names_option = nullptr;
    CLI::Option* rest_option = nullptr;

    bool records() const { return given(bvh_option) || given(gltf_option) || given(vrma_option); }
    // Looks at the count and not at the value, so an option given with its default value still
    // counts: --web-max 16 without --web is refused.
    static bool given(const CLI::Option* option) { return option->count() > 0; }
};

// The service to read from and the VMC receivers to send to.
void add_stream_options(CommandLine& line) {
    CLI::App& app = line.app;
    RelayOptions& options = line.options;
    app.add_option("--host", options.host, "Service host")->capture_default_str();
    // Parsed as a wide type and then limited to 65535, the largest value the 16-bit port field can
    // hold.
    app.add_option("--port", options.port, "Service port")
        ->check(number_from<long long>(1, 65535, "a whole number from 1 to 65535"))
        ->capture_default_str();
    // Each --uid takes exactly one word and all occurrences are kept: "--uid 3 --uid 5,7" gives
    // the texts "3" and "5,7", which are split after the parse.
    app.add_option("--uid", line.uids,
                   "The performers: user ids (signed 64-bit), a comma-separated list or the option repeated, "
                   "at most 64, each once; the first is the first performer (default: 0)")
        ->option_text("UID[,UID...]")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->capture_default_str();
    // The upper limit of 1'000'000'000 fits the 32-bit field that receives it.
    line.seconds_option =
        app.add_option("--seconds", line.seconds, "Stop after N seconds (default: at Ctrl-C or SIGTERM)")
            ->check(number_from<long long>(1, 1'000'000'000, "a whole number of seconds, at least 1"));
    // Only collected here: a UID= can be checked only once the whole --uid list is known, and
    // --uid may come later on the command line.
    app.add_option("--vmc", line.vmc,
                   "Send every frame of performer UID (default: the first) over VMC to HOST:PORT "
                   "(e.g. 3=127.0.0.1:39539); repeatable")
        ->option_text("[UID=]HOST:PORT")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// The files to record to, the avatar and the take.
void add_file_options(CommandLine& line) {
    CLI::App& app = line.app;
    line.bvh_option = app.add_option("--bvh", line.bvh,
                                     "Record the motion to this BVH file; with several performers a file each, "
                                     "{uid} in the name standing for each one's uid")
                          ->option_text("FILE");
    line.gltf_option =
        app.add_option("--gltf", line.gltf,
                       "Record the motion to this binary glTF file (.glb): a node per joint, at the avatar's rest; "
                       "with several performers one file holding them all (nodes named uid3_pelvis, ...)")
            ->option_text("FILE");
    line.vrma_option =
        app.add_option("--vrma", line.vrma,
                       "Record the motion to this VRM Animation file (.vrma), for any VRM avatar; with several "
                       "performers a file each, {uid} in the name as for --bvh")
            ->option_text("FILE");
    line.avatar_option = app.add_option(
        "--avatar", line.avatar,
        "Avatar file whose 24 skeleton points are the rest pose (default: "
        "sample_data/avatar_parsed_data.json beside the program)")->option_text("FILE");
    // One word per occurrence, as for --vmc; the optional UID= is split off after the parse.
    line.take_option =
        app.add_option("--take", line.takes,
                       "Convert this take (.npy from python -m zumavo record) to --bvh, --gltf and/or --vrma, "
                       "offline, or play it with --web; UID= makes it that performer's (default: the first "
                       "performer's); repeat for several performers, their takes on one timeline")
            ->option_text("[UID=]FILE")
            ->expected(1)
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // CLI11 looks the other option up by name at this moment and throws if it is not registered,
    // so add_stream_options has to run before this function.
    line.take_option->excludes("--vmc");
}

// The browsers' server, the recordings' rate and the BVH file's style.
void add_view_and_style_options(CommandLine& line) {
    CLI::App& app = line.app;
    // The check parses the address only to refuse a bad one with its reason; chosen_options parses
    // the same text again for the value.
    line.web_option =
        app.add_option("--web", line.web,
                       "Serve a live 3D view of the poses to browsers at [HOST:]PORT (HOST: 127.0.0.1 unless "
                       "named; PORT 0: any free one); the address is printed (docs/viewer.md)")
            ->option_text("[HOST:]PORT")
            ->check(CLI::Validator(
                [](std::string& text) -> std::string {
                    std::string why;
                    if (web::parse_web_address(text, why)) return {};
                    return "wants [HOST:]PORT, got '" + text + "': " + why;
                },
                "[HOST:]PORT"));
    line.web_max_option = app.add_option("--web-max", line.web_max, "Browsers served at once; one more is refused")
                              ->check(number_from<long long>(1, 1000, "a whole number from 1 to 1000"))
                              ->capture_default_str();
    // The lower limit keeps the rate above zero, so the 0 that the field starts with can never be
    // a given value.
    line.fps_option = app.add_option("--fps", line.fps,
                                     "The recordings' frames per second (default: the stream's own rate)")
                          ->check(number_from<double>(0.001, 10000, "a number of frames per second from 0.001 to 10000"));
    // Writes straight into bvh_style, so the default there stands when the option is absent; the
    // pointer is kept only to see whether it was given.
    line.names_option = add_choice<BvhNames>(
        app, "--bvh-names", line.options.bvh_style.names,
        {{"ours", BvhNames::ours}, {"mixamo", BvhNames::mixamo}, {"vrm", BvhNames::vrm}},
        "The BVH file's joint names: ours (pelvis, left_hip, ...), Mixamo-style (Hips, LeftUpLeg, ...) "
        "or VRM's humanoid bones (hips, leftUpperLeg, ...) (default: ours)");
    line.rest_option = add_choice<BvhRest>(
        app, "--bvh-rest", line.options.bvh_style.rest, {{"ours", BvhRest::ours}, {"tpose", BvhRest::tpose}},
        "The BVH file's rest pose: the avatar's own (arms down) or a T-pose (arms out sideways, "
        "rotations relative to it) (default: ours)");
}

// What no single option's check sees: options that need or exclude others.
// Throws CLI::ValidationError naming the first conflict.
void check_combinations(const CommandLine& line) {
    // Reads the option pointers, so every add function must have run. The tests go from top to
    // bottom and the first conflict is the one reported.
    const auto given = CommandLine::given;
    const bool serves = given(line.web_option);
    if (given(line.take_option) && !line.records() && !serves) {
        throw CLI::ValidationError("--take needs --bvh, --gltf or --vrma FILE to convert to, or --web to play it");
    }
    // Together with the test above, a take ends up with exactly one use: converted to files or
    // played to browsers.
    if (given(line.take_option) && line.records() && serves) {
        throw CLI::ValidationError("--take with --web plays the take: give no --bvh, --gltf or --vrma with it");
    }
    if (given(line.take_option) && given(line.seconds_option) && !serves) {
        throw CLI::ValidationError("--seconds ends a live session or a take played with --web, not a conversion");
    }
    if (given(line.web_max_option) && !serves) {
        throw CLI::ValidationError("--web-max needs --web [HOST:]PORT");
    }
    // Pairs each file option with its text, so that an empty name, as from --bvh "", is refused
    // under that option's own name.
    for (const auto& [option, path] : {std::pair{line.bvh_option, &line.bvh}, std::pair{line.gltf_option, &line.gltf},
                                       std::pair{line.vrma_option, &line.vrma}}) {
        if (given(option) && path->empty()) {
            std::string why = option->get_name();
            why += ": the file name is empty";
            throw CLI::ValidationError(why);
        }
    }
    if (given(line.fps_option) && !line.records()) {
        throw CLI::ValidationError("--fps needs --bvh, --gltf or --vrma FILE to record");
    }
    // Both options only shape the BVH file, so --gltf or --vrma alone is not enough for them.
    for (const CLI::Option* needs_bvh : {line.names_option, line.rest_option}) {
        if (given(needs_bvh) && !given(line.bvh_option)) {
            std::string why = needs_bvh->get_name();
            why += " needs --bvh FILE to record";
            throw CLI::ValidationError(why);
        }
    }
    // A take without files or --web has been refused above, so what is caught here is a live
    // session with nowhere to send its frames.
    if (line.vmc.empty() && !line.records() && !serves) {
        throw CLI::ValidationError(
            "nothing to do: give --vmc HOST:PORT, --web [HOST:]PORT and/or --bvh, --gltf or --vrma FILE");
    }
}

// "3=take.npy": uid 3's take; anything else (no whole number before an
// '='): a file of the first performer's.
TakeSource take_source(const std::string& text) {
    // Starts as the whole text with no uid, and that stands unless a whole number comes before the
    // first '='. "3=take.npy" becomes uid 3 and "take.npy", while "run=2.npy" stays a file name,
    // since a name may contain '='. A file really called "3=take.npy" can be given as
    // "./3=take.npy".
    TakeSource source{std::nullopt, text};
    const auto equals = text.find('=');
    if (equals == std::string::npos) return source;
    std::int64_t uid = 0;
    const char* end = text.data() + equals;
    const auto [stop, ec] = std::from_chars(text.data(), end, uid);
    if (equals > 0 && ec == std::errc{} && stop == end) source = {uid, text.substr(equals + 1)};
    return source;
}

// What needs the performers: a uid with one take, a file per performer.
// Throws CLI::ValidationError naming the first conflict.
void check_performers(const RelayOptions& options) {
    // With takes this list has one entry per take, so uids[k] belongs to takes[k]. Without takes
    // it is the --uid list, already free of duplicates, so the message below indexes takes only
    // when there are some. Two takes without UID= both fall to the first performer and are refused
    // here.
    const std::vector<std::int64_t> uids = performer_uids(options);
    for (std::size_t k = 0; k < uids.size(); ++k) {
        for (std::size_t i = 0; i < k; ++i) {
            if (uids[i] == uids[k]) {
                throw CLI::ValidationError("--take: uid " + std::to_string(uids[k]) + " has two takes, " +
                                           options.takes[i].path + " and " + options.takes[k].path);
            }
        }
        // The size test comes first because a live session has uids but no takes.
        if (options.takes.size() > k && options.takes[k].path.empty()) {
            throw CLI::ValidationError("--take: the file name is empty");
        }
    }
    if (uids.size() < 2) return;
    // --gltf is not in this list, because one glTF file holds all the performers. The others write
    // a file each, which would share one name without the placeholder.
    for (const auto& [option, name] : {std::pair{"--bvh", &options.bvh}, std::pair{"--vrma", &options.vrma}}) {
        if (*name && name->value().find(uid_placeholder) == std::string::npos) {
            throw CLI::ValidationError(std::string(option) + " " + **name + ": with several performers the name needs " +
                                       std::string(uid_placeholder) + ", which stands for each one's uid (a file each)");
        }
    }
}

// The options to run with: each one given, the defaults for the rest.
RelayOptions chosen_options(CommandLine& line) {
    const auto given = CommandLine::given;
    RelayOptions& options = line.options;
    // Comes before the receivers, which are checked against this list and take its first uid as
    // their default.
    options.uids = performer_uids(line.uids);
    options.vmc = vmc_receivers(line.vmc, options.uids);
    // From here on a field is set only when its option was given; otherwise it stays empty, and
    // the starting values in CommandLine do not leak out as choices.
    if (given(line.seconds_option)) options.seconds = line.seconds;
    if (given(line.bvh_option)) options.bvh = line.bvh;
    if (given(line.gltf_option)) options.gltf = line.gltf;
    if (given(line.vrma_option)) options.vrma = line.vrma;
    if (given(line.avatar_option)) options.avatar = line.avatar;
    for (const std::string& take : line.takes) options.takes.push_back(take_source(take));
    if (given(line.fps_option)) options.fps = line.fps;
    if (given(line.web_option)) {
        std::string why;
        // The option's own check has already accepted this text, so the reason is not looked at.
        options.web = web::parse_web_address(line.web, why);
    }
    options.web_max = line.web_max;
    // options is a reference, so a plain return would copy it; after this, line.options is moved
    // from and must not be read.
    return std::move(options);
}

}  // namespace

ParsedRelayOptions parse_relay_options(int argc, const char* const* argv) {
    // Lives for the whole function, since the parse writes into it and the help text is made from
    // its app.
    CommandLine line;
    add_stream_options(line);
    add_file_options(line);
    add_view_and_style_options(line);
    RelayOptions options;
    try {
        line.app.parse(argc, argv);
        check_combinations(line);
        options = chosen_options(line);
        check_performers(options);
    } catch (const CLI::CallForHelp&) {
        // CallForHelp is itself a ParseError, so this handler must stay above the next one, or
        // --help would end with status 2.
        std::cout << line.app.help();
        return {std::nullopt, 0};
    } catch (const CLI::ParseError& e) {
        std::cerr << "pose_relay: " << e.what() << " (see --help)" << std::endl;
        return {std::nullopt, 2};
    }
    return {std::move(options), 0};
}

// With takes, --uid only supplies the uid for those without their own: --uid 7 --take a.npy --take
// 3=b.npy gives 7, 3. The result can hold duplicates until check_performers has refused them.
std::vector<std::int64_t> performer_uids(const RelayOptions& options) {
    if (options.takes.empty()) return options.uids;
    std::vector<std::int64_t> uids;
    for (const TakeSource& take : options.takes) uids.push_back(take.uid.value_or(options.uids.front()));
    return uids;
}

}  // namespace relay
