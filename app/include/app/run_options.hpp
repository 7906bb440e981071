// The client's command line: options, their scan and the range check.
#pragma once

#include <zumavo_ws_sdk.h>

#include <cstdint>
#include <string>

namespace app {

struct RunOptions {
    std::string host = "localhost";
    std::uint32_t port = ZUMAVO_WS_SDK_DEFAULT_PORT;
    std::int32_t seconds = 10;
    std::int64_t uid = 0;
    bool register_avatar = false;
};

inline constexpr const char* usage_text =
    "Usage: example [--host HOST] [--port PORT] [--seconds N] [--uid N] [--register-avatar]\n";

// Scans argv[1] .. argv[argc - 1] into options. Returns false at the first
// argument that is no option (or a value option standing last): the caller
// prints the usage text. A bad number throws at once (see number_conversion).
bool scan_options(int argc, const char* const* argv, RunOptions& options);

// Throws std::invalid_argument("invalid port or duration") for port 0 or
// above 65535, or fewer than 1 second.
void check_run_options(const RunOptions& options);

}  // namespace app
