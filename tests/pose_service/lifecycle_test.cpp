// pose_service over a connection's life: client messages, silence, clients
// that vanish, and the service's own shutdown.
#include "running_service.hpp"
#include "ws_test_client.hpp"

#include "wire/foot_registration.hpp"

#include <gtest/gtest.h>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/error.hpp>

#ifndef _WIN32
#include <signal.h>
#endif

#include <csignal>

namespace pose_service_test {
namespace {

#ifndef _WIN32  // Windows has no signals to send to another process
class ShutdownSignalTest : public ::testing::TestWithParam<int> {};

// Each client reads a frame before the signal is sent, so both connections are known to be
// streaming when the shutdown begins.
TEST_P(ShutdownSignalTest, SendsGoingAwayToEveryClientAndExitsZero) {
    RunningService service{{"--rate", "200"}};
    WsTestClient first{service.port()};
    WsTestClient second{service.port()};
    ASSERT_FALSE(first.open());
    ASSERT_FALSE(second.open());
    ASSERT_TRUE(frame_sequence_of(first.read()));
    ASSERT_TRUE(frame_sequence_of(second.read()));

    // Sent directly and not through stop, which also waits for the exit: the clients have to read
    // their close frames while the service is still running.
    ASSERT_EQ(::kill(service.process().pid(), GetParam()), 0);

    for (WsTestClient* client : {&first, &second}) {
        Message message;
        // Frames already on their way come before the close frame and are thrown away. The bound
        // of 1000 reads, about five seconds of frames at 200 a second, keeps the test from running
        // on if no close arrives.
        for (int i = 0; i < 1000 && !message.ec; ++i)
            message = client->read();  // frames sent meanwhile
        // Beast gives this error only for a proper closing handshake, and answers the peer's close
        // frame inside the read. A connection that was just cut would give a different one.
        EXPECT_EQ(message.ec, websocket::error::closed) << message.ec.message();
        EXPECT_EQ(client->close_reason().code, websocket::close_code::going_away);
    }
    EXPECT_EQ(service.stop(0), 0) << "signal 0 only waits for the exit";
    EXPECT_EQ(count_of(service.err(), "(service shutting down)"), 2u) << service.err();
}

INSTANTIATE_TEST_SUITE_P(Signals, ShutdownSignalTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& test) {
                             return test.param == SIGTERM ? "SIGTERM" : "SIGINT";
                         });
#endif

TEST(Lifecycle, ShutdownDoesNotWaitLongForAClientThatNeverAnswersTheClose) {
    // The client stops reading, so it never answers the close frame; the
    // service gives up on it after its grace period and still exits 0.
    RunningService service{{"--rate", "200"}};
    WsTestClient client{service.port()};
    ASSERT_FALSE(client.open());
    ASSERT_TRUE(frame_sequence_of(client.read()));

    // stop passes a limit of ten seconds, so the service's grace period has to be shorter than
    // that.
    EXPECT_EQ(service.stop(SIGTERM), 0);
    EXPECT_NE(service.err().find("connection 1 ended:"), std::string::npos) << service.err();
}

TEST(Lifecycle, FootRegistrationIsLoggedAndOtherTextIgnored) {
    RunningService service{{"--rate", "100"}};
    WsTestClient client{service.port()};
    ASSERT_FALSE(client.open());

    wire::FootVertices vertices{};
    // Gives each vertex its own x, for example 0.03 for i = 3. The log line below expects 12 of
    // them.
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        vertices[i] = {0.01f * static_cast<float>(i), 0.0f, 0.1f};
    }
    // Three texts, one of which counts: "hello" is no registration at all, the second is complete,
    // and the third has the right type but one vertex instead of 12. Hence one registered line and
    // two ignored ones.
    ASSERT_FALSE(client.write_text("hello"));
    ASSERT_FALSE(client.write_text(wire::encode_foot_registration(vertices)));
    ASSERT_FALSE(client.write_text(R"({"type":"register_foot_vertices","vertices":[[0,0,0]]})"));
    ASSERT_FALSE(client.close());  // the service has read everything before it answers the close

    EXPECT_EQ(service.stop(SIGTERM), 0);
    EXPECT_EQ(count_of(service.err(), "connection 1 registered 12 foot vertices\n"), 1u)
        << service.err();
    EXPECT_EQ(count_of(service.err(), "connection 1 ignored a text message\n"), 2u);
    EXPECT_NE(service.err().find("(client closed, code 1000)"), std::string::npos);
}

TEST(Lifecycle, ClientMessageOverTheLimitEndsTheConnectionWithTooBig) {
    RunningService service{{"--rate", "200"}};
    WsTestClient client{service.port()};
    ASSERT_FALSE(client.open());
    // 65537 bytes, one over the limit; the next test sends exactly 65536 and is accepted. The
    // write itself succeeds, and the refusal is seen only when the client reads.
    ASSERT_FALSE(client.write_text(std::string(64 * 1024 + 1, 'x')));

    Message message;
    for (int i = 0; i < 1000 && !message.ec; ++i) message = client.read();  // frames sent meanwhile
    EXPECT_EQ(message.ec, websocket::error::closed) << message.ec.message();
    EXPECT_EQ(client.close_reason().code, websocket::close_code::too_big);
    EXPECT_EQ(service.stop(SIGTERM), 0);
}

TEST(Lifecycle, ClientMessageAtTheLimitIsRead) {
    RunningService service{{"--rate", "200"}};
    WsTestClient client{service.port()};
    ASSERT_FALSE(client.open());
    ASSERT_FALSE(client.write_text(std::string(64 * 1024, 'x')));
    // The closing handshake makes sure the long message was handled before the signal. It is no
    // registration, so the "ignored" line in the log is the proof that it was read and not
    // refused.
    ASSERT_FALSE(client.close());

    EXPECT_EQ(service.stop(SIGTERM), 0);
    EXPECT_EQ(count_of(service.err(), "connection 1 ignored a text message\n"), 1u)
        << service.err();
}

// frames_before is how many frames are read before the ping. In a silent case it must equal the
// number given to --silent-after, as the log is checked against it.
struct Silence {
    std::string name;
    std::vector<std::string> options;
    std::size_t frames_before;
    bool silent;
};

class SilenceTest : public ::testing::TestWithParam<Silence> {};

TEST_P(SilenceTest, SilentConnectionSendsNothingMoreAndLeavesPingsUnanswered) {
    const Silence& c = GetParam();
    RunningService service{c.options};
    WsTestClient client{service.port()};
    ASSERT_FALSE(client.open());
    for (std::size_t i = 0; i < c.frames_before; ++i) {
        // Sequence numbers start at 1 on a connection, so the first read, i = 0, must give 1.
        ASSERT_EQ(frame_sequence_of(client.read()), i + 1);
    }

    // This only sends the ping. Beast takes in control frames during a read, so the pong can be
    // noticed only while the client is reading, and both branches below go on to read.
    ASSERT_FALSE(client.ping());
    if (c.silent) {
        // At 200 frames a second about 80 would fit into 400 ms, so a timeout here means silence
        // and not a slow service.
        EXPECT_EQ(client.read(400ms).ec, beast::error::timeout);
        EXPECT_FALSE(client.pong_seen());
    } else {
        // Frames keep coming ahead of the pong, so it may take several reads to reach it.
        for (int i = 0; i < 200 && !client.pong_seen(); ++i) {
            ASSERT_FALSE(client.read().ec);
        }
        EXPECT_TRUE(client.pong_seen());
        EXPECT_FALSE(client.close());
    }
    EXPECT_EQ(service.stop(SIGTERM), 0);
    // Only a silent connection has a fixed number of frames; otherwise the total depends on
    // timing.
    if (c.silent) {
        EXPECT_NE(service.err().find("connection 1 ended: " + std::to_string(c.frames_before) +
                                     " frames sent"),
                  std::string::npos)
            << service.err();
    }
}

// The last case is the control: without --silent-after the same steps must bring a pong, so a
// missing pong in the others is due to the option.
INSTANTIATE_TEST_SUITE_P(
    Silences, SilenceTest,
    ::testing::Values(Silence{"AfterTwoFrames", {"--rate", "200", "--silent-after", "2"}, 2, true},
                      Silence{"FromTheStart", {"--silent-after", "0"}, 0, true},
                      Silence{"NeverSilentAnswersPings", {"--rate", "200"}, 2, false}),
    [](const auto& test) { return test.param.name; });

TEST(Lifecycle, ClientsThatVanishOrSendGarbageDoNotHurtTheService) {
    RunningService service{{"--flood"}};

    WsTestClient vanishing{service.port()};
    ASSERT_FALSE(vanishing.open());
    ASSERT_TRUE(frame_sequence_of(vanishing.read()));
    vanishing.drop();  // mid-flood: the service's next writes fail

    WsTestClient garbage{service.port()};
    ASSERT_FALSE(garbage.open());
    // A bare TCP connection, because the WebSocket client could not send bytes that are no HTTP
    // request.
    boost::asio::io_context io;
    beast::tcp_stream raw{io};
    raw.connect({boost::asio::ip::address_v4::loopback(), service.port()});
    const std::string noise = "\x16\x03\x01 not http at all\r\n\r\n";
    raw.socket().write_some(boost::asio::buffer(noise));
    raw.close();
    garbage.drop();

    WsTestClient healthy{service.port()};
    ASSERT_FALSE(healthy.open());
    // An unbroken run from 1 to 50 shows that numbering belongs to the connection and that the
    // broken clients before it left no trace in it.
    for (std::uint32_t i = 1; i <= 50; ++i) {
        ASSERT_EQ(frame_sequence_of(healthy.read()), i);
    }
    healthy.drop();
    EXPECT_EQ(service.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace pose_service_test
