// How pose_service answers the WebSocket upgrade: refused, stalled, or not
// a request at all.
#include "running_service.hpp"
#include "ws_test_client.hpp"

#include <gtest/gtest.h>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/error.hpp>

#include <csignal>

namespace pose_service_test {
namespace {

namespace http = beast::http;

// The options go to the service, the target to the client, and the status is what the refusal must
// carry.
struct RefusedUpgrade {
    std::string name;
    std::vector<std::string> options;
    std::string target;
    http::status status;
};

class RefusedUpgradeTest : public ::testing::TestWithParam<RefusedUpgrade> {};

TEST_P(RefusedUpgradeTest, AnswersWithAnHttpErrorAndNoUpgrade) {
    const RefusedUpgrade& c = GetParam();
    RunningService service{c.options};
    WsTestClient client{service.port()};

    // Beast reports upgrade_declined when a proper HTTP response arrives that is not 101. A
    // dropped connection would give another error, so this also proves that the service answered,
    // and the response can then be checked for its status.
    EXPECT_EQ(client.open(c.target), websocket::error::upgrade_declined);
    EXPECT_EQ(client.handshake_response().result(), c.status);

    // The service goes on serving after a refusal.
    WsTestClient next{service.port()};
    EXPECT_EQ(next.open(c.target), websocket::error::upgrade_declined);
    EXPECT_EQ(service.stop(SIGTERM), 0);
}

// Every fault in the target gives 404, and only --reject-handshake gives 403. The last case has
// both and expects 404, which fixes the order: the target is judged before the rejection applies.
INSTANTIATE_TEST_SUITE_P(
    Upgrades, RefusedUpgradeTest,
    ::testing::Values(
        RefusedUpgrade{
            "Rejected", {"--reject-handshake"}, "/pose?app=a&uid=1", http::status::forbidden},
        RefusedUpgrade{"OtherPath", {}, "/elsewhere?app=a&uid=1", http::status::not_found},
        RefusedUpgrade{"NoUid", {}, "/pose?app=a", http::status::not_found},
        RefusedUpgrade{"UidNotANumber", {}, "/pose?app=a&uid=one", http::status::not_found},
        RefusedUpgrade{"BadPercentEscape", {}, "/pose?app=%zz&uid=1", http::status::not_found},
        RefusedUpgrade{
            "BadTargetBeatsReject", {"--reject-handshake"}, "/", http::status::not_found}),
    [](const auto& test) { return test.param.name; });

// The client gives up after 300 ms with its own timeout, neither accepted nor refused. The log
// must still name app and uid, so the service has read the request and is holding back the answer
// on purpose. It is read after stop, when the connection's closing line has been written too.
TEST(Handshake, StalledUpgradeIsNeverAnswered) {
    RunningService service{{"--stall-handshake"}};
    WsTestClient client{service.port()};

    EXPECT_EQ(client.open("/pose?app=patient&uid=5", 300ms), beast::error::timeout);

    EXPECT_EQ(service.stop(SIGTERM), 0);
    EXPECT_NE(service.err().find("app=patient uid=5\n"), std::string::npos) << service.err();
    EXPECT_NE(service.err().find("connection 1 ended: 0 frames sent"), std::string::npos);
}

// A plain HTTP exchange, every step under one deadline.
http::response<http::string_body> plain_http_get(std::uint16_t port, const std::string& target) {
    // Each handler starts the next step, and io.run() drives them all on this thread until none is
    // left, so capturing the locals by reference is fine. An error ends the chain without a
    // report; callers judge by the status alone.
    boost::asio::io_context io;
    beast::tcp_stream stream{io};
    beast::flat_buffer buffer;
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, "127.0.0.1");
    http::response<http::string_body> response;

    // A tcp_stream applies its deadline to asynchronous operations only, which is why a function
    // that blocks its caller is built from handlers.
    stream.expires_after(5s);
    stream.async_connect(
        {boost::asio::ip::address_v4::loopback(), port}, [&](beast::error_code ec) {
            if (ec) return;
            http::async_write(stream, request, [&](beast::error_code write_ec, std::size_t) {
                if (!write_ec)
                    http::async_read(stream, buffer, response,
                                     [](beast::error_code, std::size_t) {});
            });
        });
    io.run();
    return response;
}

// The same plain GET gets 400 on a good target and 404 on a bad one, so here too the target is
// checked first.
TEST(Handshake, RequestWithoutUpgradeGetsBadRequest) {
    RunningService service;

    EXPECT_EQ(plain_http_get(service.port(), "/pose?app=plain&uid=2").result(),
              http::status::bad_request);
    EXPECT_EQ(plain_http_get(service.port(), "/").result(), http::status::not_found);
    EXPECT_EQ(service.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace pose_service_test
