// The real pose_client against the real pose_service, on a loopback port.
#include <pose_service_process.hpp>

#include <process.hpp>

#include <gtest/gtest.h>


#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::PoseService;
using test_support::ProcessResult;

ProcessResult run_client(const std::string& program, std::uint16_t port,
                         std::vector<std::string> extra = {}, test_support::ProcessOptions options = {}) {
    // argv[0] as a path: the client finds sample_data beside it.
    std::vector<std::string> args{program, "--host", "127.0.0.1", "--port", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    options.timeout = 30s;
    return test_support::run_process(program, args, options);
}

ProcessResult run_client(std::uint16_t port, std::vector<std::string> extra = {}) {
    return run_client(test_support::program_path("pose_client"), port, std::move(extra));
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream in{text};
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(prefix)) found.push_back(line);
    }
    return found;
}

// Whether the pieces occur in text in this order. A line that the main thread
// writes piece by piece may have pieces of a pose line between its own.
bool contains_in_order(const std::string& text, const std::vector<std::string>& pieces) {
    std::size_t at = 0;
    for (const std::string& piece : pieces) {
        at = text.find(piece, at);
        if (at == std::string::npos) return false;
        at += piece.size();
    }
    return true;
}

// The number after "timestamp_ms=" in a pose or last-frame line.
std::string timestamp_of(const std::string& line) {
    const auto at = line.find("timestamp_ms=");
    return at == std::string::npos ? std::string{} : line.substr(at + 13);
}

TEST(PoseClient, FullRunReportsFramesAndTheLastOne) {
    PoseService service{{"--rate", "200"}};
    const auto run = run_client(service.port(), {"--seconds", "1"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The first pose line may come before or even inside the connected line:
    // the two threads write without a lock.
    EXPECT_TRUE(contains_in_order(run.out, {"Connected to ", "127.0.0.1", ":", std::to_string(service.port())}))
        << run.out;
    EXPECT_GE(test_support::count_of(run.out, "pose trans=["), 1u) << run.out;
    EXPECT_EQ(test_support::count_of(run.out, "Last frame timestamp_ms="), 1u) << run.out;
}

struct KnownLastFrameCase {
    const char* name;
    std::vector<std::string> service_args;
};

void PrintTo(const KnownLastFrameCase& c, std::ostream* out) { *out << c.name; }

class KnownLastFrame : public ::testing::TestWithParam<KnownLastFrameCase> {};

// The service goes quiet after frame 121 and keeps the connection open, so
// within the run the last frame is frame 121: pose lines for frames 1, 61 and
// 121, and the last-frame line shows frame 121's timestamp. Malformed messages
// between the frames must not count as frames.
TEST_P(KnownLastFrame, PoseLinesForFrames1And61And121) {
    std::vector<std::string> args{"--rate", "500", "--silent-after", "121"};
    args.insert(args.end(), GetParam().service_args.begin(), GetParam().service_args.end());
    PoseService service{args};
    const auto run = run_client(service.port(), {"--seconds", "2"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(test_support::count_of(run.out, "pose trans=["), 3u) << run.out;
    // Frame 121 arrives long after the connected line, so its line is whole.
    const auto poses = lines_starting(run.out, "pose trans=[");
    const auto last = lines_starting(run.out, "Last frame timestamp_ms=");
    ASSERT_EQ(last.size(), 1u) << run.out;
    EXPECT_EQ(timestamp_of(last.front()), timestamp_of(poses.back()));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, KnownLastFrame,
    ::testing::Values(KnownLastFrameCase{"frames_only", {}},
                      KnownLastFrameCase{"with_malformed_messages",
                                         {"--inject", "short", "--inject", "text", "--inject",
                                          "long"}}),
    [](const auto& case_info) { return std::string{case_info.param.name}; });

TEST(PoseClient, RefusedPortFailsWithConnectStatus) {
    const auto run = run_client(test_support::refused_port(), {"--seconds", "1"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "Connection failed: -3\n");
    EXPECT_EQ(run.out.find("Connected"), std::string::npos);
}

TEST(PoseClient, StalledHandshakeFailsWithTimeoutStatus) {
    PoseService service{{"--stall-handshake"}};
    const auto run = run_client(service.port(), {"--seconds", "1"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "Connection failed: -5\n");
}

// Each connection gets 30 frames and is then cut without a close frame; the
// client reports each drop, reconnects, and frames resume: a pose line for
// frame 61 needs a third connection.
TEST(PoseClient, AbruptDropIsReportedAndFramesResume) {
    PoseService service{{"--rate", "500", "--frames", "30", "--end", "drop"}};
    const auto run = run_client(service.port(), {"--seconds", "2"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_GE(lines_starting(run.err, "Connection closed unexpectedly").size(), 2u) << run.err;
    EXPECT_GE(test_support::count_of(run.out, "pose trans=["), 2u) << run.out;
    EXPECT_EQ(test_support::count_of(run.out, "Last frame timestamp_ms="), 1u) << run.out;
    EXPECT_GE(test_support::count_of(service.stop_and_log(), " from "), 3u);
}

// Teardown of the client (close, then release) while frames pour in.
TEST(PoseClient, EndsCleanlyDuringFlood) {
    PoseService service{{"--flood"}};
    const auto run = run_client(service.port(), {"--seconds", "1"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(test_support::count_of(run.out, "Last frame timestamp_ms="), 1u) << run.out;
}

TEST(PoseClient, RegistersTheSampleAvatar) {
    PoseService service{{"--rate", "100"}};
    const auto run = run_client(service.port(), {"--seconds", "1", "--register-avatar"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(contains_in_order(run.out, {"Avatar registration result: ", "0", ", vertices: ", "12"}))
        << run.out;
    EXPECT_NE(service.stop_and_log().find("connection 1 registered 12 foot vertices"),
              std::string::npos);
}

// The installed client finds the installed library from any directory.
TEST(Install, InstalledClientRunsFromAnotherDirectory) {
    if (std::string_view{CMAKE_COMMAND}.empty()) GTEST_SKIP() << "cross-built: this machine's cmake is not at hand";
    const std::filesystem::path prefix = std::filesystem::path{INSTALL_TEST_DIR} /
                                         ("prefix-" + std::to_string(test_support::current_process_id()));
    std::filesystem::remove_all(prefix);
    const auto install = test_support::run_process(
        CMAKE_COMMAND, {"cmake", "--install", PROJECT_BUILD_DIR, "--prefix", prefix.string()});
    ASSERT_EQ(install.exit_code, 0) << install.out << install.err;

#ifdef _WIN32
    const std::string client = (prefix / "bin" / "pose_client.exe").string();
#else
    const std::string client = (prefix / "bin" / "pose_client").string();
#endif
    test_support::ProcessOptions elsewhere;
    elsewhere.cwd = "/";
    const auto refused = run_client(client, test_support::refused_port(), {"--seconds", "1"}, elsewhere);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "Connection failed: -3\n");

    PoseService service{{"--rate", "200"}};
    const auto connected = run_client(client, service.port(), {"--seconds", "1"}, elsewhere);
    EXPECT_EQ(connected.exit_code, 0) << connected.err;
    EXPECT_NE(connected.out.find("Last frame timestamp_ms="), std::string::npos) << connected.out;

    std::filesystem::remove_all(prefix);
}

}  // namespace
