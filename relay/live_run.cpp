/*
 * Runs one connection from open to the finished recordings. The callbacks hand frames and
 * unexpected closes to the forwarder, while the calling thread waits for a stop request, the time
 * limit or a failed recording. The handle is closed before the counts are read and the recordings
 * finished, because frames could still change them until then.
 */
#include "live_run.hpp"

#include "finish_recordings.hpp"
#include "stop_request.hpp"

#include <zumavo/zumavo_ws_sdk.hpp>

#include <exception>
#include <iostream>
#include <string>
#include <string_view>

namespace relay {
namespace {

constexpr std::string_view app_name = "pose_relay";

// The status's name from the library's own table, as its header spells it.
std::string_view status_name(int status) {
    // The table macro expands to one case per row, so the names follow the library's header by
    // themselves; two rows with the same value would not compile.
    switch (status) {
#define ZUMAVO_RELAY_STATUS_NAME(name, value, meaning) \
    case value: return "ZUMAVO_WS_SDK_" #name;
        ZUMAVO_WS_SDK_STATUS_TABLE(ZUMAVO_RELAY_STATUS_NAME)
#undef ZUMAVO_RELAY_STATUS_NAME
        default: return "an unknown status";
    }
}

}  // namespace

int run_live(const RelayOptions& options, FrameForwarder& forwarder,
             std::span<FrameRecorder* const> recordings) {
    {
        zumavo::ZumavoWsSdk sdk(COORDINATE_SPACE_SERVICE, true);
        sdk.set_pose_msg_callback(
            [&forwarder](const QuatMsg* msg, zumavo::ZumavoWsSdk*) { forwarder.forward(*msg); });
        sdk.set_exception_close_callback([&forwarder](zumavo::ZumavoWsSdk*) { forwarder.connection_dropped(); });
        const int status = sdk.open(options.host, options.port, app_name, options.uid);
        if (status != 0) {
            std::cerr << "pose_relay: cannot connect to " << options.host << ":" << options.port << ": "
                      << status_name(status) << " (" << status << "), " << zumavo_ws_sdk_status_text(status)
                      << std::endl;
            return 1;
        }
        std::cout << "Connected to " << options.host << ":" << options.port << std::endl;
        std::optional<std::chrono::seconds> limit;
        // The limit is handed to the wait only after open has succeeded, so time spent connecting
        // is not taken from it.
        if (options.seconds) limit = std::chrono::seconds(*options.seconds);
        wait_for_stop_request(limit, [recordings] {
            for (const FrameRecorder* recording : recordings) {
                if (recording->failed()) return true;
            }
            return false;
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
    return finish_recordings(recordings, true);
}

}  // namespace relay
