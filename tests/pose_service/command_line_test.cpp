// The command-line contract of pose_service, run as a real program.
#include "running_service.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pose_service_test {
namespace {

using test_support::run_process;

// A 10 s limit for runs that should end by themselves. It is longer than the --max-seconds 5 given
// to the services that are expected to fail, so one that starts by mistake can end on its own and
// fail on its exit code, not on the timeout.
test_support::ProcessOptions bounded() {
    test_support::ProcessOptions options;
    options.timeout = 10s;
    return options;
}

// One row of the table below: options that must be refused when added to an otherwise valid
// command line.
struct BadOptions {
    std::string name;
    // Appended after the base arguments, so a row holds just the part that is wrong.
    std::vector<std::string> args;
    std::string mentioned;  // what the message must point at
};

class BadOptionsTest : public ::testing::TestWithParam<BadOptions> {};

TEST_P(BadOptionsTest, ExitTwoWithTheParserMessageOnStandardError) {
    // The program path is passed separately, so the first element here is argv[0]. Port 0 lets the
    // system pick a free port, so no row depends on a particular port being free.
    std::vector<std::string> args{"pose_service", "--port", "0", "--max-seconds", "5"};
    // The row must go last: MissingValue ends with a bare --rate, and anything placed after it
    // could be taken as its value.
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());

    const auto result = run_process(service_program(), args, bounded());

    EXPECT_EQ(result.exit_code, 2) << result.err;
    // A started service prints its listening line on standard output, so empty output shows that
    // it was refused before that point.
    EXPECT_EQ(result.out, "") << "a bad option must not start the service";
    // A substring match, so the parser may word the rest of its message freely. For ReplayUidTwice
    // the text must name uid 3, although a.npy and b.npy are mere names: the duplicate has to be
    // reported, not a file that cannot be opened.
    EXPECT_NE(result.err.find(GetParam().mentioned), std::string::npos) << result.err;
}

// The last argument turns each row's name into the test's suffix, as in
// Options/BadOptionsTest.ExitTwoWithTheParserMessageOnStandardError/RateZero, so names must be
// unique and made of letters, digits or underscores. Several values sit just past a limit: 65536
// is one above the highest port, and 9223372036854775808 is one above the largest signed 64-bit
// integer. In InjectTwoKindsAtOnce, --inject takes one value, which leaves "long" as a stray
// argument.
INSTANTIATE_TEST_SUITE_P(
    Options, BadOptionsTest,
    ::testing::Values(BadOptions{"RateZero", {"--rate", "0"}, "--rate"},
                      BadOptions{"RateNegative", {"--rate", "-5"}, "--rate"},
                      BadOptions{"RateNotANumber", {"--rate", "fast"}, "--rate"},
                      BadOptions{"PortTooLarge", {"--port", "65536"}, "--port"},
                      BadOptions{"PortNegative", {"--port", "-1"}, "--port"},
                      BadOptions{"FramesNegative", {"--frames", "-1"}, "--frames"},
                      BadOptions{"FramesFraction", {"--frames", "2.5"}, "--frames"},
                      BadOptions{"EndUnknown", {"--end", "vanish"}, "--end"},
                      BadOptions{"InjectUnknown", {"--inject", "huge"}, "--inject"},
                      BadOptions{"InjectTwoKindsAtOnce", {"--inject", "short", "long"}, "long"},
                      BadOptions{"InjectEveryZero", {"--inject-every", "0"}, "--inject-every"},
                      BadOptions{"InjectEveryOverflow",
                                 {"--inject-every", "99999999999999999999"},
                                 "--inject-every"},
                      BadOptions{"SilentAfterNegative", {"--silent-after", "-3"}, "--silent-after"},
                      BadOptions{"MaxSecondsNegative", {"--max-seconds", "-1"}, "--max-seconds"},
                      BadOptions{"ClockOffsetNotANumber", {"--clock-offset-ms", "ahead"}, "--clock-offset-ms"},
                      BadOptions{"ClockOffsetFraction", {"--clock-offset-ms", "2.5"}, "--clock-offset-ms"},
                      BadOptions{"ClockOffsetBeyondAYear", {"--clock-offset-ms=-99999999999"}, "--clock-offset-ms"},
                      BadOptions{"SendDelayNegative", {"--send-delay-ms", "-40"}, "--send-delay-ms"},
                      BadOptions{"StallAndRejectTogether",
                                 {"--stall-handshake", "--reject-handshake"},
                                 "excludes"},
                      BadOptions{"UnknownOption", {"--colour"}, "--colour"},
                      BadOptions{"StrayArgument", {"extra"}, "extra"},
                      BadOptions{"MissingValue", {"--rate"}, "--rate"},
                      BadOptions{"ReplayMissingFile",
                                 {"--replay", "/nonexistent/take.npy"},
                                 "cannot replay /nonexistent/take.npy"},
                      BadOptions{"ReplayNotATake",
                                 {"--replay", TEST_SOURCE_DIR "/README.md"},
                                 "not a .npy file"},
                      BadOptions{"ReplayOwnTakeMissing",
                                 {"--replay", "3=/nonexistent/take.npy"},
                                 "cannot replay /nonexistent/take.npy"},
                      BadOptions{"ReplayUidTwice", {"--replay", "3=a.npy", "--replay", "3=b.npy"}, "uid 3"},
                      BadOptions{"ReplayTwoPlainFiles", {"--replay", "a.npy", "--replay", "b.npy"}, "twice"},
                      BadOptions{"ReplayUidNotANumber", {"--replay", "three=a.npy"}, "not a uid"},
                      BadOptions{"ReplayUidEmpty", {"--replay", "=a.npy"}, "not a uid"},
                      BadOptions{"ReplayUidOutOfRange",
                                 {"--replay", "9223372036854775808=a.npy"},
                                 "not a uid"},
                      BadOptions{"ReplayMissingValue", {"--replay"}, "--replay"},
                      BadOptions{"DropWithoutSeconds", {"--drop", "3"}, "UID@SECONDS"},
                      BadOptions{"DropZeroSeconds", {"--drop", "3@0"}, "above 0"},
                      BadOptions{"DropNegativeSeconds", {"--drop", "3@-1"}, "above 0"},
                      BadOptions{"DropSecondsNotANumber", {"--drop", "3@soon"}, "above 0"},
                      BadOptions{"DropSecondsTrailing", {"--drop", "3@1s"}, "above 0"},
                      BadOptions{"DropSecondsNotFinite", {"--drop", "3@inf"}, "above 0"},
                      BadOptions{"DropSecondsTooLong", {"--drop", "3@100000"}, "at most 86400"},
                      BadOptions{"DropUidNotANumber", {"--drop", "x@1"}, "not a uid"},
                      BadOptions{"DropUidTwice", {"--drop", "3@1", "--drop", "3@2"}, "uid 3"},
                      BadOptions{"DropMissingValue", {"--drop"}, "--drop"}),
    [](const auto& test) { return test.param.name; });

TEST(CommandLine, HelpListsEveryOptionOnStandardOutputAndExitsZero) {
    // No --max-seconds here: if --help went on to start the service, the limit from bounded()
    // would end the run.
    const auto result = run_process(service_program(), {"pose_service", "--help"}, bounded());

    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    // Kept by hand, so a new option has to be added here too. [UID=]FILE and UID@SECONDS are the
    // value forms of --replay and --drop, which the help must also show.
    for (const char* option : {"--host", "--port", "--rate", "--frames", "--end", "--inject",
                               "--inject-every", "--stall-handshake", "--reject-handshake",
                               "--silent-after", "--flood", "--max-seconds", "--replay", "[UID=]FILE",
                               "--drop", "UID@SECONDS", "--clock-offset-ms", "--send-delay-ms", "--help"}) {
        EXPECT_NE(result.out.find(option), std::string::npos) << option;
    }
}

TEST(CommandLine, ReportsItsRealPortOnOneLineAndEndsCleanlyAfterMaxSeconds) {
    const auto result = run_process(
        service_program(), {"pose_service", "--port", "0", "--max-seconds", "0.2"}, bounded());

    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_FALSE(result.timed_out);
    // Must stop the test on failure: with empty output, size() - 1 below would wrap around.
    ASSERT_TRUE(result.out.ends_with("\n")) << result.out;
    // Just the final newline is cut off, so a second line would stay in the text handed to
    // listening_port.
    const auto port = listening_port(result.out.substr(0, result.out.size() - 1));
    // An assertion, since *port is read next.
    ASSERT_TRUE(port) << "exactly one line: " << result.out;
    EXPECT_NE(*port, 0) << "the port chosen by the system, not 0";
    EXPECT_EQ(result.err, "");
}

TEST(CommandLine, PortAlreadyTakenFailsWithExitOne) {
    // Stays in scope to the end of the test, so its port is still held while the second service
    // tries to take it.
    RunningService first;
    const auto second = run_process(
        service_program(),
        {"pose_service", "--port", std::to_string(first.port()), "--max-seconds", "5"}, bounded());

    // Status 1 marks a failure to run with valid options, apart from the 2 used for a bad command
    // line.
    EXPECT_EQ(second.exit_code, 1);
    // The listening line must not appear before the port is really held, since a caller would take
    // it as a sign that it can connect.
    EXPECT_EQ(second.out, "");
    // No --host is passed, so this also pins the default address to 127.0.0.1.
    EXPECT_NE(second.err.find("cannot listen on 127.0.0.1:" + std::to_string(first.port())),
              std::string::npos)
        << second.err;
}

}  // namespace
}  // namespace pose_service_test
