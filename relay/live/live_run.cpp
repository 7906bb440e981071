#include "live/live_run.hpp"

#include "stop_request.hpp"

#include <zumavo/zumavo_ws_sdk.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

namespace relay {
namespace {

constexpr std::string_view app_name = "pose_relay";
// Waits between attempts at the first connection, doubling from the first to the last.
constexpr auto first_retry_delay = std::chrono::milliseconds(250);
constexpr auto last_retry_delay = std::chrono::seconds(2);

void publish(web::WebServer* web, zumavo::ZumavoWsSdk& sdk, bool retrying) {
    if (web == nullptr) return;
    web::ServiceState state;
    sdk.get_state(&state.record);
    state.retrying = retrying;
    web->publish_state(0, state);
}

}  // namespace

int run_live(const RelayOptions& options, FrameForwarder& forwarder,
             TakeRecording& recording, web::WebServer* web) {
    {
        zumavo::ZumavoWsSdk sdk(COORDINATE_SPACE_SERVICE, true);
        sdk.set_pose_msg_callback(
            [&forwarder](const QuatMsg* msg, zumavo::ZumavoWsSdk*) { forwarder.forward(*msg); });
        sdk.set_exception_close_callback([&forwarder](zumavo::ZumavoWsSdk*) { forwarder.connection_lost(); });
        const auto started = std::chrono::steady_clock::now();
        std::optional<std::chrono::seconds> limit;
        if (options.seconds) limit = std::chrono::seconds(*options.seconds);
        const auto failed = [&recording] { return recording.failed(); };
        auto retry_delay = std::chrono::duration_cast<std::chrono::milliseconds>(first_retry_delay);
        for (;;) {
            publish(web, sdk, true);
            const int status = sdk.open(options.host, options.port, app_name, options.uid);
            if (status == 0) break;
            if (web == nullptr) {
                std::cerr << "pose_relay: cannot connect to " << options.host << ":" << options.port << ": "
                          << web::status_name(status) << " (" << status << "), "
                          << zumavo_ws_sdk_status_text(status) << std::endl;
                return 1;
            }
            publish(web, sdk, true);
            const auto retry_at = std::chrono::steady_clock::now() + retry_delay;
            const bool stop = wait_for_stop_request(std::nullopt, [&] {
                const auto now = std::chrono::steady_clock::now();
                return now >= retry_at || (limit && now - started >= *limit);
            });
            if (stop || (limit && std::chrono::steady_clock::now() - started >= *limit)) {
                std::cout << "Relayed 0 frames; the service at " << options.host << ":" << options.port
                          << " never answered" << std::endl;
                return recording.finish(true);
            }
            retry_delay = std::min(2 * retry_delay, std::chrono::duration_cast<std::chrono::milliseconds>(last_retry_delay));
        }
        std::cout << "Connected to " << options.host << ":" << options.port << std::endl;
        if (limit) *limit -= std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
        wait_for_stop_request(limit, [&] {
            // Polled rather than taken from the state callback: the library's thread never waits for the server.
            publish(web, sdk, false);
            return failed();
        });
        // No callback runs after close has returned: the recording is ours alone from here.
        sdk.close();
    }
    std::cout << "Relayed " << forwarder.frames() << " frames";
    if (forwarder.skipped() > 0) {
        std::cout << "; skipped " << forwarder.skipped()
                  << " with numbers that are not finite or a quaternion of zero length";
    }
    std::cout << std::endl;
    return recording.finish(true);
}

}  // namespace relay
