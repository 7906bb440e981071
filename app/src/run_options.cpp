/*
 * Fills RunOptions from the command line and then checks the ranges. Scanning must come first,
 * since the check looks at the final values; options that were not given keep their defaults.
 */
#include "app/run_options.hpp"

#include "app/number_conversion.hpp"

#include <stdexcept>
#include <string_view>

namespace app {

bool scan_options(int argc, const char* const* argv, RunOptions& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg{argv[i]};
        const bool has_value = i + 1 < argc;
        // A value option standing last fails this test and falls through to the final else.
        if (arg == "--host" && has_value) {
            // Takes the next argument whatever it looks like, and steps over it. A repeated option
            // overwrites the earlier value.
            options.host = argv[++i];
        } else if (arg == "--port" && has_value) {
            options.port = to_port_number(argv[++i]);
        } else if (arg == "--seconds" && has_value) {
            options.seconds = to_seconds_number(argv[++i]);
        } else if (arg == "--uid" && has_value) {
            options.uid = to_uid_number(argv[++i]);
        } else if (arg == "--register-avatar") {
            options.register_avatar = true;
        } else {
            return false;
        }
    }
    return true;
}

void check_run_options(const RunOptions& options) {
    if (options.port == 0 || options.port > 65535 || options.seconds < 1) {
        throw std::invalid_argument("invalid port or duration");
    }
}

}  // namespace app
