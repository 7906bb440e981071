// The C++ wrapper over the real library, with every handle on one I/O thread
// (ZUMAVO_WS_SDK_IO_THREADS=1, set by CMakeLists.txt): a wrapper destroyed
// from inside its own callback holds up neither its thread nor the other
// handle on it; function objects replaced while frames flow; a callback that
// throws is logged and the connection goes on.
#include <eventually.hpp>
#include <pose_service_process.hpp>

#include <zumavo/zumavo_ws_sdk.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using test_support::PoseService;
using zumavo::ZumavoWsSdk;

// Counts frames and notes the thread they came on.
struct FrameCount {
    std::atomic<std::uint64_t> frames{0};
    std::mutex mutex;
    std::thread::id thread;

    void count() {
        {
            const std::lock_guard lock{mutex};
            thread = std::this_thread::get_id();
        }
        frames.fetch_add(1);
    }
    std::thread::id seen_on() {
        const std::lock_guard lock{mutex};
        return thread;
    }
};

TEST(WrapperOnOneThread, DestroyedInItsPoseCallbackWhileAnotherHandleSharesTheThread) {
    PoseService service{{"--rate", "200"}};
    auto other_frames = std::make_shared<FrameCount>();
    ZumavoWsSdk other(COORDINATE_SPACE_SERVICE, true);
    other.set_pose_msg_callback([other_frames](const QuatMsg*, ZumavoWsSdk*) { other_frames->count(); });
    ASSERT_EQ(other.open("127.0.0.1", service.port(), "other", 1), ZUMAVO_WS_SDK_OK);

    // Final: deleted as itself, from inside its callback, after a few frames.
    struct Doomed final : ZumavoWsSdk {
        using ZumavoWsSdk::ZumavoWsSdk;
    };
    auto doomed_frames = std::make_shared<FrameCount>();
    auto deleted = std::make_shared<std::atomic<bool>>(false);
    auto* doomed = new Doomed(COORDINATE_SPACE_SERVICE, true);
    doomed->set_pose_msg_callback([doomed_frames, deleted](const QuatMsg*, ZumavoWsSdk* self) {
        doomed_frames->count();
        if (doomed_frames->frames.load() == 10) {
            delete static_cast<Doomed*>(self);
            *deleted = true;  // the function object's captures outlive the wrapper until it returns
        }
    });
    ASSERT_EQ(doomed->open("127.0.0.1", service.port(), "doomed", 2), ZUMAVO_WS_SDK_OK);

    ASSERT_TRUE(eventually([&] { return deleted->load(); }, 5s));
    ASSERT_TRUE(eventually([&] { return other_frames->frames.load() > 0; }, 5s));
    EXPECT_EQ(other_frames->seen_on(), doomed_frames->seen_on()) << "the two handles were not on one thread";

    // The thread goes on serving the other handle; the deleted one is silent.
    const auto other_before = other_frames->frames.load();
    EXPECT_TRUE(eventually([&] { return other_frames->frames.load() >= other_before + 40; }, 5s));
    EXPECT_EQ(doomed_frames->frames.load(), 10u);
    EXPECT_EQ(other.close(), ZUMAVO_WS_SDK_OK);

    // The deleted wrapper's connection ended long before the service stops.
    // (The other's end line may still be on its way: on Windows stopping the
    // service terminates it at once.)
    const std::string log = service.stop_and_log();
    const auto doomed_line = log.find(" app=doomed ");
    ASSERT_NE(doomed_line, std::string::npos) << log;
    const auto id_start = log.rfind("connection ", doomed_line);
    ASSERT_NE(id_start, std::string::npos) << log;
    const std::string id = log.substr(id_start, log.find(' ', id_start + 11) - id_start);
    EXPECT_NE(log.find(id + " ended: "), std::string::npos) << log;
}

// Function objects replaced from the test thread while frames come in on the
// library's: every frame reaches one of them, and TSan sees no race.
TEST(WrapperOnOneThread, CallbackReplacedWhileFramesFlow) {
    PoseService service{{"--rate", "1000"}};
    ZumavoWsSdk sdk(COORDINATE_SPACE_SERVICE, true);
    auto frames = std::make_shared<std::atomic<std::uint64_t>>(0);
    const auto make_counter = [frames] {
        auto payload = std::make_shared<std::vector<int>>(16, 0);  // dies with its function object
        return [frames, payload](const QuatMsg*, ZumavoWsSdk*) {
            (*payload)[frames->load() % 16] += 1;
            frames->fetch_add(1);
        };
    };
    sdk.set_pose_msg_callback(make_counter());
    ASSERT_EQ(sdk.open("127.0.0.1", service.port(), "replacing", 3), ZUMAVO_WS_SDK_OK);
    for (int i = 0; i < 300 && frames->load() < 200; ++i) {
        sdk.set_pose_msg_callback(make_counter());
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(eventually([&] { return frames->load() >= 200; }, 5s));
    EXPECT_EQ(sdk.close(), ZUMAVO_WS_SDK_OK);
}

// The exception is one error line of the handle's log, and the frames go on.
TEST(WrapperOnOneThread, ExceptionFromACallbackIsLoggedAndTheConnectionGoesOn) {
    PoseService service{{"--rate", "500"}};
    struct Throwing final : ZumavoWsSdk {
        using ZumavoWsSdk::ZumavoWsSdk;
        std::atomic<std::uint64_t> frames{0};
        void on_pose_msg(const QuatMsg*) override {
            if (frames.fetch_add(1) == 0) throw std::runtime_error("the avatar is not loaded");
        }
    };
#if !defined(_WIN32)
    // The level a handle logs at is read when it is made.
    setenv("ZUMAVO_WS_SDK_LOG", "error", 1);
    testing::internal::CaptureStderr();
#endif
    {
        Throwing sdk(COORDINATE_SPACE_SERVICE, true);
        ASSERT_EQ(sdk.open("127.0.0.1", service.port(), "throwing", 4), ZUMAVO_WS_SDK_OK);
        EXPECT_TRUE(eventually([&] { return sdk.frames.load() >= 20; }, 5s));
        EXPECT_EQ(sdk.close(), ZUMAVO_WS_SDK_OK);
    }
#if !defined(_WIN32)
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv("ZUMAVO_WS_SDK_LOG");
    EXPECT_EQ(test_support::count_of(err, "the pose callback threw: the avatar is not loaded\n"), 1u) << err;
    EXPECT_EQ(test_support::count_of(err, "zumavo_ws_sdk: handle "), 1u) << err;
#endif
}

}  // namespace
