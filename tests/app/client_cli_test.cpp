// The client's command line, console lines, exit statuses and calls into the
// library, end to end: the real client code linked with the library's double.
#include "process.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using test_support::ProcessOptions;
using test_support::run_process;

// Compared with the whole of standard error, so a change to the client's usage text must be made
// here too.
const std::string usage =
    "Usage: example [--host HOST] [--port PORT] [--seconds N] [--uid N] [--register-avatar]\n";

struct ClientRun {
    test_support::ProcessResult result;
    std::vector<std::string> calls;  // the library calls, in order
};

// A file that does not exist gives an empty list, which is how a run without library calls looks.
std::vector<std::string> read_lines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in{file};
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs the client as a child process with its call log in a temporary file, then returns the exit
// status, both output streams and the logged calls together. The environment is taken by value
// because the log's path is added to it.
ClientRun run_client(const std::vector<std::string>& args, std::vector<std::pair<std::string, std::string>> env = {},
                     bool no_arguments = false) {
    // Together with the process id this gives each run its own log, such as
    // client_calls_4711_1.log, so test processes running side by side do not mix their calls.
    static int run_number = 0;
    const auto log = fs::temp_directory_path() /
                     ("client_calls_" + std::to_string(test_support::current_process_id()) + "_" + std::to_string(++run_number) + ".log");
    // A file left under the same name by an earlier process would otherwise be read as this run's
    // calls.
    fs::remove(log);
    env.emplace_back("ZUMAVO_DOUBLE_LOG", log.string());
    ProcessOptions options;
    options.env = std::move(env);
    options.no_arguments = no_arguments;
    const std::string program = test_support::program_path("pose_client_double");
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    // Braced initializers are evaluated left to right, so the log is read only after run_process
    // has returned.
    ClientRun run{run_process(program, argv, options), read_lines(log)};
    fs::remove(log);
    return run;
}

// Builds the log line expected for open; the application name and its length of 10 are the same in
// all runs. The uid is passed as text so that the 64-bit limits can be written as they are.
std::string open_call(const std::string& host, unsigned port, const std::string& uid) {
    return "open host=" + host + " port=" + std::to_string(port) + " app=kelvan_app app_len=10 uid=" + uid;
}

// ---------------------------------------------------------------------------
// Runs that end before a wrapper exists: usage text or an "Error: " line.

struct RejectedCase {
    // Becomes part of the test's name, so it must be unique in its table and hold only letters,
    // digits and underscores.
    const char* name;
    std::vector<std::string> args;
    std::string err;  // the whole of standard error
};

// GoogleTest finds this by argument type and shows the case's name instead of the struct's bytes.
void PrintTo(const RejectedCase& c, std::ostream* os) { *os << c.name; }

class RejectedCommandLine : public ::testing::TestWithParam<RejectedCase> {};

// A refused command line must leave standard output empty and the library untouched, so the
// arguments have to be judged before the wrapper is created.
TEST_P(RejectedCommandLine, EndsWithStatusTwoBeforeAnyLibraryCall) {
    const auto run = run_client(GetParam().args);
    EXPECT_EQ(run.result.exit_code, 2);
    EXPECT_EQ(run.result.err, GetParam().err);
    EXPECT_EQ(run.result.out, "");
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(run.calls.empty()) << "first call: " << run.calls.front();
}

// Expected where the text converts to a number but the number is not allowed. "0x50" belongs here
// because a decimal conversion reads the 0 and stops at the x.
const std::string range = "Error: invalid port or duration\n";
// Expected where the conversion finds no digits at all; text after valid digits is no error, as
// the "80x" row of the connected runs shows.
const std::string bad_port = "Error: invalid stoul argument\n";

// The limits are those of a 32-bit unsigned long for the port, a 32-bit int for the seconds and a
// 64-bit uid: 4294967296 is 2^32, 2147483648 is 2^31 and 9223372036854775808 is 2^63, each one too
// many. The last three rows fix the order of checks: arguments are converted from left to right as
// they are met, so whichever of a bad number and a stray word comes first decides the message,
// while the range check waits until the whole line has been read.
INSTANTIATE_TEST_SUITE_P(
    Client, RejectedCommandLine,
    ::testing::Values(
        RejectedCase{"port_zero", {"--port", "0"}, range},
        RejectedCase{"port_65536", {"--port", "65536"}, range},
        RejectedCase{"port_minus_one_wraps_to_max", {"--port", "-1"}, range},
        RejectedCase{"port_hex_prefix_reads_zero", {"--port", "0x50"}, range},
        RejectedCase{"port_above_32_bits", {"--port", "4294967296"}, "Error: stoul argument out of range\n"},
        RejectedCase{"port_far_above_64_bits", {"--port", "-99999999999999999999999"},
                     "Error: stoul argument out of range\n"},
        RejectedCase{"port_letters", {"--port", "abc"}, bad_port},
        RejectedCase{"port_empty", {"--port", ""}, bad_port},
        RejectedCase{"port_blanks", {"--port", "   "}, bad_port},
        RejectedCase{"port_lone_plus", {"--port", "+"}, bad_port},
        RejectedCase{"port_minus_blank_digit", {"--port", "- 5"}, bad_port},
        RejectedCase{"seconds_zero", {"--seconds", "0"}, range},
        RejectedCase{"seconds_negative", {"--seconds", "-3"}, range},
        RejectedCase{"seconds_above_32_bits", {"--seconds", "2147483648"}, "Error: stoi argument out of range\n"},
        RejectedCase{"seconds_below_32_bits", {"--seconds", "-2147483649"}, "Error: stoi argument out of range\n"},
        RejectedCase{"seconds_letter", {"--seconds", "x"}, "Error: invalid stoi argument\n"},
        RejectedCase{"uid_above_64_bits", {"--uid", "9223372036854775808"}, "Error: stoll argument out of range\n"},
        RejectedCase{"uid_letter", {"--uid", "q"}, "Error: invalid stoll argument\n"},
        RejectedCase{"value_option_last", {"--port"}, usage},
        RejectedCase{"host_takes_option_name_as_value", {"--host", "--port", "80"}, usage},
        RejectedCase{"upper_case_option", {"--PORT", "80"}, usage},
        RejectedCase{"equals_form", {"--port=80"}, usage},
        RejectedCase{"short_form", {"-p", "80"}, usage},
        RejectedCase{"last_value_is_converted", {"--port", "80", "--port", "abc"}, bad_port},
        RejectedCase{"conversion_error_before_stray_argument", {"--port", "abc", "stray"}, bad_port},
        RejectedCase{"stray_argument_before_conversion_error", {"stray", "--port", "abc"}, usage},
        RejectedCase{"stray_argument_before_range_check", {"--port", "0", "stray"}, usage}),
    [](const auto& test_info) { return std::string{test_info.param.name}; });

// ---------------------------------------------------------------------------
// Runs that connect: the host, port and uid that reach open, and the lines.

struct ConnectedCase {
    // Used as the test's name, under the same limits as in RejectedCase.
    const char* name;
    std::vector<std::string> args;
    std::string open;       // the open call the library sees
    std::string connected;  // the "Connected to " line
};

void PrintTo(const ConnectedCase& c, std::ostream* os) { *os << c.name; }

class ConnectedCommandLine : public ::testing::TestWithParam<ConnectedCase> {};

// Checks each accepted value twice: in the open call the library sees and in the line shown to the
// user.
TEST_P(ConnectedCommandLine, OpensWithConvertedValuesAndRunsThrough) {
    auto args = GetParam().args;
    // Keeps the run to one second. It goes after the row's own arguments, so it would also
    // override a duration given there.
    args.insert(args.end(), {"--seconds", "1"});
    const auto run = run_client(args);
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    EXPECT_EQ(run.result.out, GetParam().connected + "\nNo pose frame received yet\n");
    EXPECT_EQ(run.result.err, "");
    // Stops the test here if the log is too short for the index below.
    ASSERT_GE(run.calls.size(), 4u);
    // Index 4 is the fifth call: creating the wrapper and setting the three callbacks come before
    // open.
    EXPECT_EQ(run.calls[4], GetParam().open);
}

// Options not given fall back to localhost, port 7690 and uid 0. A negative port wraps modulo
// 2^32, so -4294967295 becomes 1 and is accepted, whereas -1 becomes the maximum and is refused in
// the table above. Leading zeros do not make a number octal: "0080" is 80. The host is not
// interpreted at all: an empty one, or one with a blank and non-ASCII bytes, must reach open
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Client, ConnectedCommandLine,
    ::testing::Values(
        ConnectedCase{"highest_port", {"--port", "65535"}, open_call("localhost", 65535, "0"),
                      "Connected to localhost:65535"},
        ConnectedCase{"lowest_port", {"--port", "1"}, open_call("localhost", 1, "0"), "Connected to localhost:1"},
        ConnectedCase{"negative_port_wraps", {"--port", "-4294967295"}, open_call("localhost", 1, "0"),
                      "Connected to localhost:1"},
        ConnectedCase{"leading_blank", {"--port", " 80"}, open_call("localhost", 80, "0"), "Connected to localhost:80"},
        ConnectedCase{"trailing_text_ignored", {"--port", "80x"}, open_call("localhost", 80, "0"),
                      "Connected to localhost:80"},
        ConnectedCase{"plus_sign", {"--port", "+80"}, open_call("localhost", 80, "0"), "Connected to localhost:80"},
        ConnectedCase{"leading_zeros", {"--port", "0080"}, open_call("localhost", 80, "0"), "Connected to localhost:80"},
        ConnectedCase{"uid_minus_one", {"--uid", "-1"}, open_call("localhost", 7690, "-1"),
                      "Connected to localhost:7690"},
        ConnectedCase{"uid_lowest", {"--uid", "-9223372036854775808"},
                      open_call("localhost", 7690, "-9223372036854775808"), "Connected to localhost:7690"},
        ConnectedCase{"host_twice_takes_last", {"--host", "first", "--host", "second.example"},
                      open_call("second.example", 7690, "0"), "Connected to second.example:7690"},
        ConnectedCase{"empty_host", {"--host", ""}, open_call("", 7690, "0"), "Connected to :7690"},
        ConnectedCase{"host_kept_byte_for_byte", {"--host", "h\xC3\xA9 st"}, open_call("h\xC3\xA9 st", 7690, "0"),
                      "Connected to h\xC3\xA9 st:7690"}),
    [](const auto& test_info) { return std::string{test_info.param.name}; });

// ---------------------------------------------------------------------------
// Whole runs and their calls into the library.

TEST(ClientRun, WithoutArgumentsUsesDefaultsAndTearsDownInOrder) {
    // Started with an empty argument vector: nothing may read the absent name.
    const auto run = run_client({}, {}, /*no_arguments=*/true);
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    EXPECT_EQ(run.result.out, "Connected to localhost:7690\nNo pose frame received yet\n");
    EXPECT_EQ(run.result.err, "");
    // The full sequence is compared, so an added, dropped or reordered library call fails the
    // test. The callbacks have to be set before open because the double can deliver frames while
    // open is still running, and the last frame is asked for before the connection is closed.
    const std::vector<std::string> expected{"new coordinate_space=0 reconnect=1",
                                            "set_pose_msg_callback",
                                            "set_exception_close_callback",
                                            "set_state_callback",
                                            open_call("localhost", 7690, "0"),
                                            "get_last_msg",
                                            "close",
                                            "release"};
    EXPECT_EQ(run.calls, expected);
}

// Status 1 tells a failed connection from the status 2 of a refused command line. The wrapper
// exists by then, so it must be released, but there is no open connection to close.
TEST(ClientRun, FailedOpenReportsStatusAndReleasesWithoutClose) {
    const auto run = run_client({"--seconds", "1"}, {{"ZUMAVO_DOUBLE_OPEN_STATUS", "-3"}});
    EXPECT_EQ(run.result.exit_code, 1);
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(run.result.err, "Connection failed: -3\n");
    // back() needs at least one call.
    ASSERT_FALSE(run.calls.empty());
    EXPECT_EQ(run.calls.back(), "release");
    EXPECT_EQ(std::count(run.calls.begin(), run.calls.end(), "close"), 0);
}

TEST(ClientRun, LastFrameLineShowsTheLatestTimestamp) {
    const auto run = run_client({"--seconds", "1"}, {{"ZUMAVO_DOUBLE_FRAMES", "2"}});
    EXPECT_EQ(run.result.exit_code, 0);
    // Frame i carries 1700000000000 + i, counted from 1, so the second frame ends in 2. The
    // leading line break makes sure the text starts a line of its own; the pose line of the first
    // frame comes earlier in the output.
    EXPECT_NE(run.result.out.find("\nLast frame timestamp_ms=1700000000002\n"), std::string::npos) << run.result.out;
}

// One frame does arrive here, yet the status from get_last_msg decides what is reported, not the
// frames seen by the callback.
TEST(ClientRun, NonZeroLastFrameStatusMeansNoFrame) {
    const auto run = run_client({"--seconds", "1"},
                                {{"ZUMAVO_DOUBLE_FRAMES", "1"}, {"ZUMAVO_DOUBLE_LAST_MSG_STATUS", "5"}});
    EXPECT_EQ(run.result.exit_code, 0);
    // Only the end is compared, because the pose line of the delivered frame stands before it.
    EXPECT_TRUE(run.result.out.ends_with("Connected to localhost:7690\nNo pose frame received yet\n"))
        << run.result.out;
}

// A reported close must not end the run: standard output is the same as in a run without closes,
// and the exit status stays 0.
TEST(ClientRun, EachUnexpectedCloseWritesOneLineAndTheRunGoesOn) {
    const auto run = run_client({"--seconds", "1"}, {{"ZUMAVO_DOUBLE_CLOSES", "2"}});
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(run.result.err, "Connection closed unexpectedly\nConnection closed unexpectedly\n");
    EXPECT_EQ(run.result.out, "Connected to localhost:7690\nNo pose frame received yet\n");
    EXPECT_EQ(run.calls.back(), "release");
}

// Calls run_process directly because run_client passes the real program path as the first
// argument, and this test needs a different one.
TEST(ClientRun, ErrorAfterOpenReleasesWithoutCloseWhileFramesArrive) {
    // The avatar file is looked for beside a program path that does not exist,
    // so the registration step fails after "Connected to ".
    ProcessOptions options;
    // The word "error" keeps this name apart from the numbered logs of run_client.
    const auto log = fs::temp_directory_path() / ("client_calls_error_" + std::to_string(test_support::current_process_id()) + ".log");
    fs::remove(log);
    options.env = {{"ZUMAVO_DOUBLE_LOG", log.string()}, {"ZUMAVO_DOUBLE_STREAM", "1"}};
    const auto result = run_process(test_support::program_path("pose_client_double"),
                                    {"/nonexistent-dir/pose_client", "--seconds", "1", "--register-avatar"}, options);
    const auto calls = read_lines(log);
    fs::remove(log);

    EXPECT_EQ(result.exit_code, 2);
    // Only the beginning is pinned, which leaves the wording of the JSON library's message free to
    // change.
    EXPECT_TRUE(result.err.starts_with("Error: [json.exception.parse_error.101]")) << result.err;
    // Neither closing line may appear: the error has to leave the run at once, before the wait and
    // the final report.
    EXPECT_EQ(result.out.find("Last frame"), std::string::npos);
    EXPECT_EQ(result.out.find("Avatar registration result"), std::string::npos);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "release");
    // On this path the connection is open, but the wrapper is released without a close call,
    // unlike in a normal run.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "close"), 0);
}

}  // namespace
