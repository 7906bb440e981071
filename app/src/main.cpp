// pose_client: connects to the pose service, reports sampled frames while it
// waits, optionally registers the avatar's feet, then reports the last frame.
#include "app/console_report.hpp"
#include "app/run_options.hpp"

#include <avatar/avatar_registration.hpp>
#include <zumavo/zumavo_ws_sdk.hpp>

#include <chrono>
#include <cstring>
#include <exception>
#include <iostream>
#include <string_view>
#include <thread>

namespace {

constexpr std::string_view app_name = "kelvan_app";

// One full wait on the monotonic clock; an early wake-up sleeps again.
void sleep_full_seconds(std::int32_t seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_until(deadline);
}

// A process may be started with no arguments at all; then it has no name.
const char* program_name(int argc, char** argv) {
    return argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : "";
}

}  // namespace

int main(int argc, char** argv) {
    app::RunOptions options;
    try {
        if (!app::scan_options(argc, argv, options)) {
            std::cerr << app::usage_text;
            return 2;
        }
        app::check_run_options(options);

        zumavo::ZumavoWsSdk sdk(COORDINATE_SPACE_SERVICE, true);
        sdk.set_pose_msg_callback(app::report_pose_frame);
        sdk.set_exception_close_callback(app::report_connection_closed);

        const int status = sdk.open(options.host, options.port, app_name, options.uid);
        if (status != 0) {
            std::cerr << "Connection failed: " << status << '\n' << std::flush;
            return 1;
        }
        std::cout << "Connected to " << options.host << ":" << options.port << '\n' << std::flush;

        if (options.register_avatar) avatar::run_avatar_registration(program_name(argc, argv), sdk);

        sleep_full_seconds(options.seconds);

        QuatMsg last_frame;
        std::memset(&last_frame, 0, sizeof last_frame);
        if (sdk.get_last_msg(&last_frame) == 0) {
            std::cout << "Last frame timestamp_ms=" << last_frame.timestamp_ms << '\n' << std::flush;
        } else {
            std::cout << "No pose frame received yet" << '\n' << std::flush;
        }
        sdk.close();
    } catch (const std::exception& error) {
        std::cerr << "Error: " << error.what() << '\n' << std::flush;
        return 2;
    }
    return 0;
}
