// zumavo_ws_sdk_calculate_foot_vertex: inputs checked first, then the 12
// vertices go to the service as one registration message.
#include <callback_recorder.hpp>
#include <pose_service_process.hpp>

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace {

using namespace std::chrono_literals;
using test_support::make_handle;
using test_support::open_local;
using test_support::PoseService;

// Registers twelve given vertices (fill_vertices 0): no foot points needed.
// spoil may change them first.
int register_given(void* handle, const char* coordinate_text, void (*spoil)(std::array<Vec3f, 12>&) = nullptr) {
    // The loop gives twelve distinct finite vertices on the plane y = 0, from (0, 0, 0) to about
    // (0.11, 0, -0.22) for index 11.
    std::array<Vec3f, 12> vertices{};
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        vertices[i] = {0.01f * static_cast<float>(i), 0.0f, -0.02f * static_cast<float>(i)};
    }
    // Runs after the fill, so a spoiler replaces one component and leaves the other 35 valid.
    if (spoil != nullptr) spoil(vertices);
    return zumavo_ws_sdk_calculate_foot_vertex(handle, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                                               0, nullptr, coordinate_text, vertices.data(), 0);
}

TEST(FootRegistration, NullHandleIsAnArgumentError) {
    // Text and vertices are valid here, so the null handle is the only thing left to refuse.
    EXPECT_EQ(register_given(nullptr, "-xy-z"), ZUMAVO_WS_SDK_E_ARGUMENT);
}

TEST(FootRegistration, InputsAreCheckedBeforeTheConnection) {
    auto handle = make_handle(false);
    // "xxz" names x twice and y not at all. The handle was never opened either, so getting the
    // text error and not the not-open error shows which check comes first.
    EXPECT_EQ(register_given(handle.get(), "xxz"), ZUMAVO_WS_SDK_E_COORDINATE_TEXT);
    EXPECT_EQ(register_given(handle.get(), "-xy-z"), ZUMAVO_WS_SDK_E_NOT_OPEN);
}

TEST(FootRegistration, SentToTheServiceAsOneMessage) {
    PoseService service{{"--rate", "100"}};
    auto handle = make_handle(false);
    ASSERT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);
    EXPECT_EQ(register_given(handle.get(), "-xy-z"), ZUMAVO_WS_SDK_OK);
    EXPECT_EQ(register_given(handle.get(), "xyz"), ZUMAVO_WS_SDK_OK);
    ASSERT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_OK);
    // A closed handle answers as one never opened does, and the count of 2 below confirms that
    // this third call added nothing to the log.
    EXPECT_EQ(register_given(handle.get(), "-xy-z"), ZUMAVO_WS_SDK_E_NOT_OPEN);
    // The log is read once the service has stopped. Both entries must name connection 1: the
    // second registration reuses the open connection.
    const std::string log = service.stop_and_log();
    EXPECT_EQ(test_support::count_of(log, "connection 1 registered 12 foot vertices"), 2u) << log;
}

// The service ignores a registration it cannot read: one with a vertex that
// is not finite is refused here and never sent; the connection goes on.
TEST(FootRegistration, NonFiniteVerticesAreRefusedAndNothingIsSent) {
    PoseService service{{"--rate", "100"}};
    auto handle = make_handle(false);
    ASSERT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);
    using Spoil = void (*)(std::array<Vec3f, 12>&);
    // The three cases cover the first, a middle and the last vertex, a different component each
    // time, and NaN and both infinities, so a check that stops early or looks at one axis fails.
    // The lambdas capture nothing, which lets them convert to the plain function pointer
    // register_given takes.
    const Spoil spoils[] = {
        [](std::array<Vec3f, 12>& v) { v[0].x = std::numeric_limits<float>::quiet_NaN(); },
        [](std::array<Vec3f, 12>& v) { v[6].y = std::numeric_limits<float>::infinity(); },
        [](std::array<Vec3f, 12>& v) { v[11].z = -std::numeric_limits<float>::infinity(); },
    };
    for (const Spoil spoil : spoils) EXPECT_EQ(register_given(handle.get(), "-xy-z", spoil), ZUMAVO_WS_SDK_E_ARGUMENT);
    // A valid registration on the same handle still succeeds, so the three refusals did not cost
    // it its connection.
    EXPECT_EQ(register_given(handle.get(), "-xy-z"), ZUMAVO_WS_SDK_OK);
    ASSERT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_OK);
    const std::string log = service.stop_and_log();
    EXPECT_EQ(test_support::count_of(log, "registered 12 foot vertices"), 1u) << log;
}

}  // namespace
