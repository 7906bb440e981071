// A C++ program built on the installed package's wrapper alone, as a user
// would write it: checks that the library is the header's version, then a
// class derived from zumavo::ZumavoWsSdk counts frames in its hook, hears the
// connection open in its state hook, waits for a few frames, reads the last
// one and the handle's state, closes and reads the state again. Exit 0 when
// all of that worked; 1 with a message otherwise.
#include <zumavo/zumavo_ws_sdk.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace {

constexpr int frames_wanted = 5;
constexpr auto wait_limit = std::chrono::seconds(10);

class FrameCounter : public zumavo::ZumavoWsSdk {
public:
    FrameCounter() : zumavo::ZumavoWsSdk(COORDINATE_SPACE_SERVICE, false) {}
    // The hooks read this class's members: stop the callbacks before they go.
    ~FrameCounter() { stop_callbacks(); }

    int frames() const { return frames_.load(); }
    bool heard_open() const { return heard_open_.load(); }

protected:
    void on_pose_msg(const QuatMsg* msg) override {
        if (msg->timestamp_ms != 0) ++frames_;
    }
    void on_state_change(const ZumavoWsSdkState* state) override {
        if (state->connection == ZUMAVO_WS_SDK_OPEN) heard_open_ = true;
    }

private:
    std::atomic<int> frames_{0};
    std::atomic<bool> heard_open_{false};
};

// The library loaded at run time is the version this program was compiled against.
bool library_is_header_version() {
    const std::string library_version = zumavo::ZumavoWsSdk::version();
    const std::string header_version = std::to_string(ZUMAVO_WS_SDK_VERSION_MAJOR) + "." +
                                       std::to_string(ZUMAVO_WS_SDK_VERSION_MINOR) + "." +
                                       std::to_string(ZUMAVO_WS_SDK_VERSION_PATCH);
    std::cout << "library version: " << library_version << "\n";
    if (library_version != header_version || library_version != ZUMAVO_WS_SDK_VERSION_TEXT) {
        std::cerr << "failed: the library is version " << library_version << ", the header " << header_version
                  << " (" << ZUMAVO_WS_SDK_VERSION_TEXT << ")\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " HOST PORT\n";
        return 2;
    }
    if (!library_is_header_version()) return 1;
    FrameCounter sdk;
    int callbacks = 0;
    sdk.set_pose_msg_callback([&callbacks](const QuatMsg*, zumavo::ZumavoWsSdk*) { ++callbacks; });
    const auto port = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    if (const int status = sdk.open(argv[1], port, "package consumer (C++)", 7); status != ZUMAVO_WS_SDK_OK) {
        std::cerr << "open failed: " << status << " (" << zumavo_ws_sdk_status_text(status) << ")\n";
        return 1;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait_limit;
    while (sdk.frames() < frames_wanted && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    QuatMsg last{};
    const int last_status = sdk.get_last_msg(&last);
    ZumavoWsSdkState open_state{};
    const int open_state_status = sdk.get_state(&open_state);
    const int closed = sdk.close();
    ZumavoWsSdkState closed_state{};
    const int closed_state_status = sdk.get_state(&closed_state);
    // After close no callback runs: the counts are ours alone to read.
    std::cout << "frames received: " << sdk.frames() << ", through the function object: " << callbacks
              << ", counted by the library: " << open_state.frames << "\n";
    if (sdk.frames() < frames_wanted || callbacks < sdk.frames() || last_status != ZUMAVO_WS_SDK_OK ||
        closed != ZUMAVO_WS_SDK_OK) {
        std::cerr << "failed: get_last_msg " << last_status << ", close " << closed << "\n";
        return 1;
    }
    // While open: the frames counted and no end yet; after close: closed, by close() (status 0).
    if (open_state_status != ZUMAVO_WS_SDK_OK || open_state.connection != ZUMAVO_WS_SDK_OPEN ||
        open_state.frames < static_cast<std::uint64_t>(frames_wanted) || open_state.end_status != 0 ||
        zumavo_ws_sdk_frame_sequence(&last) < static_cast<std::uint32_t>(frames_wanted) || !sdk.heard_open() ||
        closed_state_status != ZUMAVO_WS_SDK_OK || closed_state.connection != ZUMAVO_WS_SDK_CLOSED ||
        closed_state.end_status != ZUMAVO_WS_SDK_OK) {
        std::cerr << "failed: get_state " << open_state_status << " (connection " << open_state.connection
                  << ", end " << open_state.end_status << ") while open, " << closed_state_status
                  << " (connection " << closed_state.connection << ", end " << closed_state.end_status
                  << ") after close; state hook heard the open: " << sdk.heard_open() << "\n";
        return 1;
    }
    return 0;
}
