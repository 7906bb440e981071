// zumavo_ws_sdk_frame_age_ns and the state record's clock fields against a
// real pose_service (the estimate's accuracy over delayed paths is
// tests/python/test_clock.py's): its arguments, E_NOT_READY until the
// connection has had three pongs and a second of frames and again once it is
// closed, the fields at their bytes, and the age taken from inside the pose
// callback.
#include <callback_recorder.hpp>
#include <eventually.hpp>
#include <pose_service_process.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using test_support::make_handle;
using test_support::open_local;
using test_support::PoseService;
using test_support::state_of;

constexpr std::int64_t ms = 1'000'000;

TEST(ClockEstimate, NullsAreArgumentErrorsAndAnEstimateComesOnlyWithPongsAndFrames) {
    PoseService service{{"--rate", "100", "--clock-offset-ms", "3700"}};
    auto handle = make_handle(false);
    QuatMsg frame{};
    std::int64_t age = -1;
    EXPECT_EQ(zumavo_ws_sdk_frame_age_ns(nullptr, &frame, &age), ZUMAVO_WS_SDK_E_ARGUMENT);
    EXPECT_EQ(zumavo_ws_sdk_frame_age_ns(handle.get(), nullptr, &age), ZUMAVO_WS_SDK_E_ARGUMENT);
    EXPECT_EQ(zumavo_ws_sdk_frame_age_ns(handle.get(), &frame, nullptr), ZUMAVO_WS_SDK_E_ARGUMENT);
    EXPECT_EQ(zumavo_ws_sdk_frame_age_ns(handle.get(), &frame, &age), ZUMAVO_WS_SDK_E_NOT_READY) << "never opened";

    ASSERT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);
    ASSERT_TRUE(eventually([&] { return state_of(handle.get()).frames > 0; }, 5s));
    ASSERT_EQ(zumavo_ws_sdk_get_last_msg(handle.get(), &frame), ZUMAVO_WS_SDK_OK);
    // Pings go out once a second from the open: the third pong is two seconds away.
    EXPECT_EQ(zumavo_ws_sdk_frame_age_ns(handle.get(), &frame, &age), ZUMAVO_WS_SDK_E_NOT_READY);
    EXPECT_EQ(age, -1) << "not written";
    EXPECT_EQ(state_of(handle.get()).clock_ready, 0u);

    ASSERT_TRUE(eventually([&] { return state_of(handle.get()).clock_ready != 0; }, 10s));
    // The record as bytes: each clock field where the header says.
    unsigned char bytes[sizeof(ZumavoWsSdkState)];
    const std::uint32_t size = sizeof bytes;
    std::memcpy(bytes, &size, sizeof size);
    ASSERT_EQ(zumavo_ws_sdk_get_state(handle.get(), reinterpret_cast<ZumavoWsSdkState*>(bytes)), ZUMAVO_WS_SDK_OK);
    const auto at = [&](std::size_t offset) {
        std::int64_t value = 0;
        std::memcpy(&value, bytes + offset, sizeof value);
        return value;
    };
    std::uint32_t ready = 0;
    std::memcpy(&ready, bytes + 224, sizeof ready);
    EXPECT_EQ(ready, 1u);
    const std::int64_t round_trip = at(200), offset = at(208), uncertainty = at(216);
    EXPECT_GT(round_trip, 0);
    EXPECT_LT(round_trip, 100 * ms) << "loopback";
    EXPECT_EQ(uncertainty, round_trip / 2 + 1 * ms);
    EXPECT_LE(std::abs(offset - 3700 * ms), uncertainty) << offset;

    ASSERT_EQ(zumavo_ws_sdk_get_last_msg(handle.get(), &frame), ZUMAVO_WS_SDK_OK);
    ASSERT_EQ(zumavo_ws_sdk_frame_age_ns(handle.get(), &frame, &age), ZUMAVO_WS_SDK_OK);
    EXPECT_GT(age, -uncertainty);
    EXPECT_LT(age, 500 * ms) << "a frame of the last few milliseconds";
    // A frame stamped a second earlier is a second older.
    QuatMsg older = frame;
    older.timestamp_ms -= 1000;
    std::int64_t older_age = 0;
    ASSERT_EQ(zumavo_ws_sdk_frame_age_ns(handle.get(), &older, &older_age), ZUMAVO_WS_SDK_OK);
    EXPECT_NEAR(static_cast<double>(older_age - age), 1000.0 * ms, 50.0 * ms);
    // Stamps beyond any clock give ages held at the ends, not wrapped ones.
    older.timestamp_ms = UINT64_MAX;
    ASSERT_EQ(zumavo_ws_sdk_frame_age_ns(handle.get(), &older, &older_age), ZUMAVO_WS_SDK_OK);
    EXPECT_LT(older_age, 0);

    // Closed: no connection, no estimate.
    EXPECT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_OK);
    EXPECT_EQ(zumavo_ws_sdk_frame_age_ns(handle.get(), &frame, &age), ZUMAVO_WS_SDK_E_NOT_READY) << "closed";
    const ZumavoWsSdkState closed = state_of(handle.get());
    EXPECT_EQ(closed.clock_ready, 0u);
    EXPECT_EQ(closed.round_trip_ns, 0);
    EXPECT_EQ(closed.service_clock_offset_ns, 0);
}

// From inside the pose callback, with the I/O thread that calls it: the age
// is there, and small, for the frame being delivered.
TEST(ClockEstimate, TheAgeIsTakenFromInsideThePoseCallback) {
    PoseService service{{"--rate", "100"}};
    auto handle = make_handle(false);
    struct Ages {
        void* handle;
        std::atomic<int> ready{0};
        std::atomic<std::int64_t> largest{0};
    } ages{handle.get()};
    zumavo_ws_sdk_set_pose_msg_callback(handle.get(), &ages, [](const QuatMsg* msg, void* user) {
        auto& self = *static_cast<Ages*>(user);
        std::int64_t age = 0;
        if (zumavo_ws_sdk_frame_age_ns(self.handle, msg, &age) != ZUMAVO_WS_SDK_OK) return;
        ++self.ready;
        if (age > self.largest.load()) self.largest = age;
    });
    ASSERT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);
    ASSERT_TRUE(eventually([&] { return ages.ready.load() >= 20; }, 10s));
    EXPECT_LT(ages.largest.load(), 200 * ms) << "frames on loopback, aged from the moment they came";
    EXPECT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_OK);
}

}  // namespace
