// A C++ program built on the installed package's wrapper alone, as a user
// would write it: a class derived from zumavo::ZumavoWsSdk counts frames in
// its hook, waits for a few, reads the last one and closes. Exit 0 when all
// of that worked; 1 with a message otherwise.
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
    // The hook reads this class's members: stop the callbacks before they go.
    ~FrameCounter() { stop_callbacks(); }

    int frames() const { return frames_.load(); }

protected:
    void on_pose_msg(const QuatMsg* msg) override {
        if (msg->timestamp_ms != 0) ++frames_;
    }

private:
    std::atomic<int> frames_{0};
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " HOST PORT\n";
        return 2;
    }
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
    const int closed = sdk.close();
    // After close no callback runs: the count is ours alone to read.
    std::cout << "frames received: " << sdk.frames() << ", through the function object: " << callbacks << "\n";
    if (sdk.frames() < frames_wanted || callbacks < sdk.frames() || last_status != ZUMAVO_WS_SDK_OK ||
        closed != ZUMAVO_WS_SDK_OK) {
        std::cerr << "failed: get_last_msg " << last_status << ", close " << closed << "\n";
        return 1;
    }
    return 0;
}
