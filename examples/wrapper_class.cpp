// The library in a game, in C++: a class of the game's own on the wrapper
// zumavo::ZumavoWsSdk. It opens without blocking, hears frames in its hook
// and state changes in the state function object it installs (both on the
// library's thread), and answers the game's thread, which asks once per
// tick, from what it keeps.
//
//   wrapper_class HOST PORT [SECONDS]
//
// Runs for SECONDS (default 10) with reconnection on, printing each state
// change as the hook hears it and once a second what the game sees; then
// closes. Exit 0 when frames came and the hook heard the connection open, 1
// otherwise, 2 for bad arguments.
#include <zumavo/zumavo_ws_sdk.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

class PoseFeed : public zumavo::ZumavoWsSdk {
public:
    PoseFeed() : zumavo::ZumavoWsSdk(COORDINATE_SPACE_SERVICE, true) {  // true: reconnect
        set_state_callback([this](const ZumavoWsSdkState* state, zumavo::ZumavoWsSdk*) { on_state_change(state); });
    }
    // The hooks use this class's members: stop them before the members go.
    ~PoseFeed() { stop_callbacks(); }

    std::uint64_t frames() const { return frames_.load(); }
    bool heard_open() const { return heard_open_.load(); }

    // The newest root position, for the game's thread.
    Vec3f root() const {
        const std::lock_guard lock{mutex_};
        return root_;
    }

    // The newest frame's age by the service's clock, in ms; none while the
    // library's estimate of that clock is not ready.
    std::optional<double> newest_age_ms() {
        QuatMsg newest{};
        std::int64_t age_ns = 0;
        if (get_last_msg(&newest) != ZUMAVO_WS_SDK_OK || frame_age_ns(&newest, &age_ns) != ZUMAVO_WS_SDK_OK) {
            return std::nullopt;
        }
        return static_cast<double>(age_ns) / 1e6;
    }

protected:
    // On the library's thread: keep what the game needs and return quickly.
    void on_pose_msg(const QuatMsg* msg) override {
        {
            const std::lock_guard lock{mutex_};
            root_ = Vec3f{msg->trans[0], msg->trans[1], msg->trans[2]};
        }
        ++frames_;
    }

private:
    // The state function object's work, on the library's thread.
    void on_state_change(const ZumavoWsSdkState* state) {
        switch (state->connection) {
            case ZUMAVO_WS_SDK_OPEN:
                heard_open_ = true;
                std::cout << "open\n";
                break;
            case ZUMAVO_WS_SDK_RECONNECTING:
                if (state->reconnect_attempts == 0) {
                    std::cout << "lost: " << state->end_reason << "\n";
                } else {
                    std::cout << "attempt " << state->reconnect_attempts
                              << " failed: " << zumavo_ws_sdk_status_text(state->last_attempt_status) << "\n";
                }
                break;
            default:
                std::cout << "closed: " << state->end_reason << "\n";
                break;
        }
    }

    mutable std::mutex mutex_;
    Vec3f root_{};
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<bool> heard_open_{false};
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::cerr << "usage: " << argv[0] << " HOST PORT [SECONDS]\n";
        return 2;
    }
    const auto port = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const auto seconds = std::chrono::seconds(argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 10);
    if (std::string{zumavo::ZumavoWsSdk::version()} != ZUMAVO_WS_SDK_VERSION_TEXT) {
        std::cerr << "the library is version " << zumavo::ZumavoWsSdk::version() << ", the header "
                  << ZUMAVO_WS_SDK_VERSION_TEXT << "\n";
        return 1;
    }

    PoseFeed feed;
    if (const int status = feed.open_async(argv[1], port, "wrapper_class example", 0); status != ZUMAVO_WS_SDK_OK) {
        std::cerr << "open_async: " << zumavo_ws_sdk_status_text(status) << "\n";
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    auto next_line = start;
    while (std::chrono::steady_clock::now() - start < seconds) {
        ZumavoWsSdkState state{};
        feed.get_state(&state);  // sets the size itself
        if (std::chrono::steady_clock::now() >= next_line && state.last_frame_steady_ns != 0) {
            const Vec3f root = feed.root();
            std::cout << feed.frames() << " frames, newest " << (state.now_steady_ns - state.last_frame_steady_ns) / 1e6
                      << " ms after it came";
            if (const auto age_ms = feed.newest_age_ms()) std::cout << ", " << *age_ms << " ms after the service stamped it";
            std::cout << ", root at " << root.x << " " << root.y << " " << root.z << "\n";
            next_line += std::chrono::seconds(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    const int closed = feed.close();  // waits for the closing handshake, bounded
    std::cout << feed.frames() << " frames; close " << closed << "\n";
    return feed.frames() > 0 && feed.heard_open() ? 0 : 1;
}
