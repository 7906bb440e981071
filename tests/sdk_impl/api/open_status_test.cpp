// What zumavo_ws_sdk_open_with_host reports, against a real pose_service.
#include <callback_recorder.hpp>
#include <pose_service_process.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace {

using namespace std::chrono_literals;
using test_support::CallbackRecorder;
using test_support::make_handle;
using test_support::open_local;
using test_support::PoseService;

struct BadArguments {
    const char* name;
    const char* host;
    std::uint32_t port;     // used when use_service_port is false
    bool use_service_port;  // the running service's port, so only the other arguments are bad
    const char* app;
    std::uint64_t app_length;
};

void PrintTo(const BadArguments& c, std::ostream* out) { *out << c.name; }

class OpenArguments : public ::testing::TestWithParam<BadArguments> {
protected:
    static void SetUpTestSuite() { service_ = new PoseService({"--rate", "200"}); }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    static PoseService* service_;
};
PoseService* OpenArguments::service_ = nullptr;

// Every case names a reachable service except for the one bad argument, and
// the handle must still open afterwards: the check rejects without side effects.
TEST_P(OpenArguments, RejectedWithoutConnectingAndHandleStaysUsable) {
    const BadArguments& c = GetParam();
    auto handle = make_handle(false);
    const std::uint32_t port = c.use_service_port ? service_->port() : c.port;
    EXPECT_EQ(zumavo_ws_sdk_open_with_host(handle.get(), c.host, port, c.app, c.app_length, 1),
              ZUMAVO_WS_SDK_E_ARGUMENT);
    EXPECT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_E_NOT_OPEN);
    EXPECT_EQ(open_local(handle.get(), service_->port()), ZUMAVO_WS_SDK_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenArguments,
    ::testing::Values(BadArguments{"null_host", nullptr, 0, true, "app", 3},
                      BadArguments{"empty_host", "", 0, true, "app", 3},
                      BadArguments{"space_in_host", "127.0.0.1 evil", 0, true, "app", 3},
                      BadArguments{"newline_in_host", "127.0.0.1\r\nX: y", 0, true, "app", 3},
                      BadArguments{"tab_in_host", "local\thost", 0, true, "app", 3},
                      BadArguments{"delete_in_host", "local\x7fhost", 0, true, "app", 3},
                      BadArguments{"port_zero", "127.0.0.1", 0, false, "app", 3},
                      BadArguments{"port_above_range", "127.0.0.1", 65536, false, "app", 3},
                      BadArguments{"port_far_above_range", "127.0.0.1", 0xFFFFFFFFu, false, "app", 3},
                      BadArguments{"null_app_with_length", "127.0.0.1", 0, true, nullptr, 4}),
    [](const auto& case_info) { return std::string{case_info.param.name}; });

TEST(OpenNullHandle, IsAnArgumentError) {
    EXPECT_EQ(zumavo_ws_sdk_open_with_host(nullptr, "127.0.0.1", 7690, "a", 1, 0),
              ZUMAVO_WS_SDK_E_ARGUMENT);
}

// A name the lookup itself refuses, a label longer than DNS allows (63
// bytes): the system fails it before asking any name server, so the test
// never leaves the machine; .invalid could never resolve anyway.
TEST(OpenStatus, UnresolvableHostIsResolveError) {
    auto handle = make_handle(false);
    const std::string host = std::string(64, 'a') + ".invalid";
    EXPECT_EQ(zumavo_ws_sdk_open_with_host(handle.get(), host.c_str(), 7690, "a", 1, 0), ZUMAVO_WS_SDK_E_RESOLVE);
}

TEST(OpenStatus, RefusedPortIsConnectError) {
    auto handle = make_handle(true);
    EXPECT_EQ(open_local(handle.get(), test_support::refused_port()), ZUMAVO_WS_SDK_E_CONNECT);
    // A failed open leaves nothing running: no reconnection, not open.
    EXPECT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_E_NOT_OPEN);
}

TEST(OpenStatus, RejectedUpgradeIsHandshakeError) {
    PoseService service{{"--reject-handshake"}};
    auto handle = make_handle(false);
    EXPECT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_E_HANDSHAKE);
}

TEST(OpenStatus, StalledHandshakeTimesOutWithinTheBound) {
    PoseService service{{"--stall-handshake"}};
    auto handle = make_handle(true);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_E_TIMEOUT);
    // The bound is 3 s; the margin only absorbs a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
    EXPECT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_E_NOT_OPEN);
}

TEST(OpenStatus, SecondOpenIsAlreadyOpenAndFirstConnectionGoesOn) {
    PoseService service{{"--rate", "200"}};
    CallbackRecorder recorder;
    auto handle = make_handle(false);
    recorder.attach(handle.get());
    ASSERT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);
    EXPECT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_E_ALREADY_OPEN);
    const std::size_t seen = recorder.frame_count();
    EXPECT_TRUE(recorder.wait_for_frames(seen + 5, 5s));
    EXPECT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_OK);
    EXPECT_EQ(recorder.close_count(), 0u);
    // One connection only: the refused second open never reached the service.
    EXPECT_EQ(test_support::count_of(service.stop_and_log(), " from "), 1u);
}

TEST(OpenStatus, RequestCarriesAppNameAndUserId) {
    PoseService service;
    auto handle = make_handle(false);
    const std::string app{"kelvan app/\xC3\xA9&uid=1"};
    ASSERT_EQ(open_local(handle.get(), service.port(), app, -42), ZUMAVO_WS_SDK_OK);
    ASSERT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_OK);
    // The service decodes the name byte for byte: the '&' inside it did not
    // split the query, and the non-ASCII bytes arrived unchanged.
    EXPECT_NE(service.stop_and_log().find("app=kelvan app/\\xC3\\xA9&uid=1 uid=-42"),
              std::string::npos);
}

TEST(OpenStatus, UnterminatedAppNameIsReadOnlyUpToItsLength) {
    PoseService service;
    auto handle = make_handle(false);
    const char name[] = {'a', 'p', 'p', 'X', 'Y'};
    ASSERT_EQ(zumavo_ws_sdk_open_with_host(handle.get(), "127.0.0.1", service.port(), name, 3, 5),
              ZUMAVO_WS_SDK_OK);
    ASSERT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_OK);
    EXPECT_NE(service.stop_and_log().find("app=app uid=5"), std::string::npos);
}

TEST(OpenStatus, ReopensAfterClose) {
    PoseService service{{"--rate", "200"}};
    CallbackRecorder recorder;
    auto handle = make_handle(false);
    recorder.attach(handle.get());
    for (int round = 1; round <= 2; ++round) {
        ASSERT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK) << "round " << round;
        ASSERT_TRUE(recorder.wait_for_frames(static_cast<std::size_t>(3 * round), 5s));
        ASSERT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_OK);
    }
    EXPECT_EQ(test_support::count_of(service.stop_and_log(), " from "), 2u);
}

}  // namespace
