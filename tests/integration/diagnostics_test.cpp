// The library's diagnostic log seen from outside: pose_client run with
// ZUMAVO_WS_SDK_LOG against services that fail or drop the connection, each
// giving the line that says why; and nothing at all without the variable.
#include <pose_service_process.hpp>
#include <process.hpp>
#include <scripted_service.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::PoseService;
using test_support::ProcessResult;
using test_support::ScriptedConnection;
using test_support::ScriptedService;

constexpr const char* log_variable = "ZUMAVO_WS_SDK_LOG";

// An empty optional leaves the variable out of the options, while an empty string sets it to an
// empty value; the last test relies on this difference.
ProcessResult run_client(std::uint16_t port, int seconds, std::optional<std::string> level,
                         const std::string& host = "127.0.0.1") {
    const std::string program = test_support::program_path("pose_client");
    test_support::ProcessOptions options;
    // Bounds a client that hangs, with ample room for the 3000 ms handshake wait and the longest
    // run of 5 seconds in the table.
    options.timeout = 30s;
    if (level) options.env.emplace_back(log_variable, *level);
    return test_support::run_process(
        program, {program, "--host", host, "--port", std::to_string(port), "--seconds", std::to_string(seconds)},
        options);
}

// What the client connects to for one case: a pose_service with options, a
// scripted service, or a port nobody listens on.
struct Target {
    // The target owns its service, so it must stay alive until the client has finished. At most
    // one of the two pointers is set; both are null for the refused port.
    std::unique_ptr<PoseService> pose_service;
    std::unique_ptr<ScriptedService> scripted;
    std::uint16_t port = 0;
};

struct DiagnosticCase {
    const char* name;
    // A function instead of a ready target: the whole table is built before the tests run, so each
    // service starts only when its own test asks for it.
    Target (*make_target)();
    int seconds;
    // Each piece is searched for on its own, so neither the order nor the number of occurrences is
    // checked.
    std::vector<std::string> expected;  // pieces of log lines, each somewhere in standard error
};

void PrintTo(const DiagnosticCase& c, std::ostream* out) { *out << c.name; }

Target pose_service_with(const std::vector<std::string>& options) {
    Target target;
    target.pose_service = std::make_unique<PoseService>(options);
    // The port is known only once the service object exists, so it is read after construction.
    target.port = target.pose_service->port();
    return target;
}

Target scripted_with(test_support::Script script) {
    Target target;
    target.scripted = std::make_unique<ScriptedService>(std::move(script));
    target.port = target.scripted->port();
    return target;
}

std::vector<DiagnosticCase> cases() {
    return {
        {"refused",
         [] { return Target{nullptr, nullptr, test_support::refused_port()}; },
         1,
         {"failed: ", "open: -3 E_CONNECT"}},
        {"stalled",
         [] { return pose_service_with({"--stall-handshake"}); },
         1,
         {"no answer within 3000 ms while waiting for the answer to the upgrade request", "open: -5 E_TIMEOUT"}},
        {"rejected_403",
         [] { return pose_service_with({"--reject-handshake"}); },
         1,
         {"upgrade answer: HTTP/1.1 403 Forbidden", "upgrade refused: the status is not 101",
          "open: -4 E_HANDSHAKE (the service did not accept the WebSocket upgrade)"}},
        {"bad_accept_key",
         [] {
             return scripted_with([](ScriptedConnection& connection) {
                 const std::string answer = connection.read_upgrade().accepting_answer;
                 // Joined, not insert(): MinGW's -O3 misreads an insert as an overlapping copy.
                 const auto at = answer.find("Accept: ") + 8;
                 // The 8 above is the length of "Accept: ", so at is where the key's value begins.
                 // An x goes in front of it: "Accept: abc" becomes "Accept: xabc". The status line
                 // stays 101, which leaves the key as the only reason to refuse.
                 connection.write(answer.substr(0, at) + "x" + answer.substr(at));
                 // After refusing the answer the client is expected to hang up without sending
                 // more.
                 connection.expect_end_of_stream();
             });
         },
         1,
         {"upgrade answer: HTTP/1.1 101", "upgrade refused: Sec-WebSocket-Accept does not match the key",
          "open: -4 E_HANDSHAKE"}},
        {"oversize",
         [] { return pose_service_with({"--frames", "2", "--inject", "oversize", "--inject-every", "2"}); },
         2,
         // The service may send it as one frame or in fragments: either is above the limit.
         {"open: 0 OK", "connection ended: protocol error: a ", "size limit",
          "unexpected close: the state and close callbacks run, then reconnection", "reconnecting in "}},
        {"protocol_error",
         [] {
             return scripted_with([](ScriptedConnection& connection) {
                 // The first pose frame goes out in the same write as the upgrade answer, so the
                 // client may receive both in one read and must not lose the bytes after the
                 // answer.
                 connection.write(connection.read_upgrade().accepting_answer + test_support::pose_frame(1));
                 connection.pause(30ms);
                 // Ten bytes: 0x82 is a final binary frame, 0x84 the mask bit with length 4, then
                 // four bytes of mask key and four of payload. The literal is split because a, b,
                 // c and d are hex digits and would otherwise be read as part of the \x04 escape.
                 connection.write(std::string{"\x82\x84\x01\x02\x03\x04" "abcd", 10});  // masked: only clients mask
                 connection.expect_end_of_stream();
             });
         },
         1,
         {"connection ended: protocol error: a masked frame"}},
        {"dead_peer",
         [] { return pose_service_with({"--silent-after", "2"}); },
         5,
         {"ms: ping sent", "not even a pong: the connection is dead", "connection ended: the service fell silent"}},
        {"service_close_and_reconnect",
         [] { return pose_service_with({"--frames", "3", "--end", "close"}); },
         2,
         {"close frame received: code 1000", "close frame sent: code 1000",
          "connection ended: the service closed it", "reconnecting in ", "reconnected after 1 attempts"}},
        {"dropped_and_reconnect",
         [] { return pose_service_with({"--frames", "3", "--end", "drop"}); },
         2,
         {"read failed: ", "connection ended: the connection was lost", "reconnecting in ",
          "reconnected after 1 attempts"}},
    };
}

// A last line without a newline is still returned, and empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in{text};
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class DiagnosticLines : public ::testing::TestWithParam<DiagnosticCase> {};

TEST_P(DiagnosticLines, SayWhyAtInfoOneWholeLineEach) {
    const DiagnosticCase& c = GetParam();
    Target target = c.make_target();
    const ProcessResult result = run_client(target.port, c.seconds, "info");
    // A client stopped by the time limit would have an incomplete log, so the checks below would
    // mean little.
    ASSERT_FALSE(result.timed_out);
    for (const std::string& piece : c.expected) {
        EXPECT_NE(result.err.find(piece), std::string::npos) << "missing: " << piece << "\n" << result.err;
    }
    // Whole lines of handle 1 only, never inside another line; nothing on standard output.
    for (const std::string& line : lines_of(result.err)) {
        // The tag is looked for anywhere in the line and must then be at position 0, so a log line
        // written into the middle of another one is caught. Lines without the tag are the client's
        // own and are skipped.
        const auto at = line.find("zumavo_ws_sdk:");
        if (at == std::string::npos) continue;
        EXPECT_EQ(at, 0u) << line;
        EXPECT_TRUE(line.starts_with("zumavo_ws_sdk: handle 1: ")) << line;
    }
    EXPECT_EQ(result.out.find("zumavo_ws_sdk"), std::string::npos);
    if (target.scripted) {
        // The script's expectations, such as the end of the stream, are met or missed on the
        // service's side, so its result has to be checked separately from the client's output.
        EXPECT_EQ(target.scripted->result(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DiagnosticLines, ::testing::ValuesIn(cases()),
                         [](const auto& case_info) { return std::string{case_info.param.name}; });

TEST(DiagnosticLog, ABadArgumentSaysWhichOne) {
    // The empty host is rejected as an argument, so the port number plays no part and no service
    // is started.
    const ProcessResult result = run_client(7690, 1, "info", "");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("open: the host is empty or holds a space or control character"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("open: -1 E_ARGUMENT"), std::string::npos) << result.err;
}

// Without the variable, or with a level the library does not know, the
// client's output is what it always was, byte for byte.
TEST(DiagnosticLog, UnsetOrUnknownWritesNothing) {
    // run_client can leave the variable out but does not remove one already set, so a value in the
    // tests' own environment could reach the client and spoil the unset case.
    if (std::getenv(log_variable) != nullptr) GTEST_SKIP() << log_variable << " is set for the tests";
    PoseService rejecting{{"--reject-handshake"}};
    for (const std::optional<std::string>& level : {std::optional<std::string>{}, std::optional<std::string>{"verbose"},
                                                   std::optional<std::string>{""}}) {
        const ProcessResult result = run_client(rejecting.port(), 1, level);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        // Compares the whole of standard error, so a single extra log line fails the test.
        EXPECT_EQ(result.err, "Connection failed: -4\n") << level.value_or("(unset)");
    }
    PoseService serving{{"--frames", "3", "--end", "drop"}};
    const ProcessResult served = run_client(serving.port(), 1, std::nullopt);
    EXPECT_EQ(served.exit_code, 0);
    // Without this check an empty standard error would let the loop below pass with no line
    // compared.
    ASSERT_FALSE(served.err.empty());
    // The service drops each connection after 3 frames and the client reconnects, so the number of
    // these lines depends on timing; only their content is fixed.
    for (const std::string& line : lines_of(served.err)) EXPECT_EQ(line, "Connection closed unexpectedly");
    // The client's own lines (its pose lines may cut into the connected line).
    EXPECT_NE(served.out.find("Connected to "), std::string::npos) << served.out;
    EXPECT_EQ(served.out.find("zumavo_ws_sdk"), std::string::npos) << served.out;
}

}  // namespace
