#include "live_run.hpp"

#include "stop_request.hpp"

#include <zumavo/zumavo_ws_sdk.hpp>

#include <exception>
#include <iostream>
#include <string_view>

namespace relay {
namespace {

constexpr std::string_view app_name = "pose_relay";

}  // namespace

int run_live(const RelayOptions& options, FrameForwarder& forwarder, BvhRecorder* bvh) {
    {
        zumavo::ZumavoWsSdk sdk(COORDINATE_SPACE_SERVICE, true);
        sdk.set_pose_msg_callback(
            [&forwarder](const QuatMsg* msg, zumavo::ZumavoWsSdk*) { forwarder.forward(*msg); });
        const int status = sdk.open(options.host, options.port, app_name, options.uid);
        if (status != 0) {
            std::cerr << "Connection failed: " << status << std::endl;
            return 1;
        }
        std::cout << "Connected to " << options.host << ":" << options.port << std::endl;
        std::optional<std::chrono::seconds> limit;
        if (options.seconds) limit = std::chrono::seconds(*options.seconds);
        wait_for_stop_request(limit);
        // No callback runs after close has returned: the recording is ours alone from here.
        sdk.close();
    }
    std::cout << "Relayed " << forwarder.frames() << " frames" << std::endl;
    if (bvh == nullptr) return 0;
    try {
        bvh->finish();
    } catch (const std::exception& e) {
        std::cerr << "pose_relay: " << e.what() << std::endl;
        return 2;
    }
    std::cout << "Wrote " << bvh->frames() << " frames to " << bvh->destination() << std::endl;
    return 0;
}

}  // namespace relay
