// What the command line asks of the relay: a live session from the service,
// or a recorded take, forwarded over VMC and/or recorded to BVH, glTF and
// VRM Animation files.
#pragma once

#include "files/bvh_style.hpp"
#include "web/web_address.hpp"

#include <zumavo_ws_sdk.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace relay {

// Performers (service user ids) one live session relays at most.
inline constexpr std::size_t max_performers = 64;

// A --vmc receiver and the performer whose frames it gets.
struct VmcReceiver {
    std::int64_t uid = 0;
    std::string address;  // HOST:PORT
};

// In a --bvh or --vrma name, stands for each performer's uid.
inline constexpr std::string_view uid_placeholder = "{uid}";

// A recorded take (--take [UID=]FILE): the performer it is of (none: the
// first performer), and its file.
struct TakeSource {
    std::optional<std::int64_t> uid;
    std::string path;
};

struct RelayOptions {
    std::string host = "localhost";
    std::uint16_t port = ZUMAVO_WS_SDK_DEFAULT_PORT;
    std::vector<std::int64_t> uids{0};     // the performers, in order: the first is "the first performer"
    std::optional<std::uint32_t> seconds;  // none: until Ctrl-C / SIGTERM
    std::vector<VmcReceiver> vmc;          // without UID=: the first performer's
    std::optional<std::string> bvh;
    std::optional<std::string> gltf;       // binary glTF (.glb)
    std::optional<std::string> vrma;       // VRM Animation (.vrma)
    std::optional<std::string> avatar;     // none: sample_data/ beside the program
    std::vector<TakeSource> takes;         // offline: convert (or play) these takes together
    std::optional<double> fps;             // the recordings' rate; none: the stream's own
    BvhStyle bvh_style;                    // the BVH's joint names and rest
    std::optional<web::WebAddress> web;    // serve the viewer page here
    std::size_t web_max = 16;              // browsers at once
};

// Either options to run with, or the exit status to end with at once: 0
// after --help (usage on standard output), 2 after a bad command line (one
// line on standard error).
struct ParsedRelayOptions {
    std::optional<RelayOptions> options;
    int exit_code = 0;
};

ParsedRelayOptions parse_relay_options(int argc, const char* const* argv);

// The performers' uids, in order: each take's, or the one --uid live.
std::vector<std::int64_t> performer_uids(const RelayOptions& options);

}  // namespace relay
