// The pose line and the close line: float and timestamp forms, sampling.
#include "process.hpp"

#include <app/console_report.hpp>
#include <zumavo_double.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>

namespace {

// Captures what the callbacks write to std::cout and std::cerr.
class CapturedStreams {
public:
    // rdbuf() installs the new buffer and returns the old one. The string streams must stay
    // declared before the saved pointers, since members are built in declaration order and their
    // buffers are used here.
    CapturedStreams() : old_out_(std::cout.rdbuf(out_.rdbuf())), old_err_(std::cerr.rdbuf(err_.rdbuf())) {}
    // Runs before the members are destroyed, so std::cout and std::cerr are never left pointing at
    // a dead buffer, even when a test returns early.
    ~CapturedStreams() {
        std::cout.rdbuf(old_out_);
        std::cerr.rdbuf(old_err_);
    }
    std::string out() const { return out_.str(); }
    std::string err() const { return err_.str(); }

private:
    std::ostringstream out_;
    std::ostringstream err_;
    std::streambuf* old_out_;
    std::streambuf* old_err_;
};

// C's own formatting serves as the reference: six significant digits without trailing zeros, so
// 1234567 becomes 1.23457e+06.
std::string printf_g(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

// Fills just the fields the pose line shows; the others stay zero.
QuatMsg frame_with(float value, std::uint64_t timestamp) {
    QuatMsg msg{};
    for (float& t : msg.trans) t = value;
    for (float& q : msg.root_quat_xyzw) q = value;
    msg.timestamp_ms = timestamp;
    return msg;
}

TEST(PoseLine, WorkedExample) {
    CapturedStreams streams;
    // The counter is shared by all tests in this process, and a frame is printed when the counter
    // is a multiple of 60 on arrival. Setting it to 0 makes the next frame print whatever ran
    // before.
    app::pose_frame_counter = 0;
    QuatMsg msg{};
    msg.trans[0] = 0.1f;
    msg.trans[1] = 1.25f;
    msg.trans[2] = -0.5f;
    msg.root_quat_xyzw[1] = 0.70710677f;
    msg.root_quat_xyzw[3] = 0.70710677f;
    msg.timestamp_ms = 1700000000123ULL;
    app::report_pose_frame(&msg, nullptr);
    EXPECT_EQ(streams.out(),
              "pose trans=[0.1, 1.25, -0.5] root_quat_xyzw=[0, 0.707107, 0, 0.707107] timestamp_ms=1700000000123\n");
    EXPECT_EQ(streams.err(), "");
}

struct FloatCase {
    float value;
    const char* written;
};

void PrintTo(const FloatCase& c, std::ostream* os) { *os << c.written; }

class PoseLineFloat : public ::testing::TestWithParam<FloatCase> {};

TEST_P(PoseLineFloat, MatchesTheCGeneralForm) {
    const auto [value, written] = GetParam();
    // Checked first, so a wrong table row is not mistaken for a fault in the pose line.
    ASSERT_EQ(printf_g(value), written);  // the table itself agrees with C's %g
    CapturedStreams streams;
    app::pose_frame_counter = 0;
    const QuatMsg msg = frame_with(value, 7);
    app::report_pose_frame(&msg, nullptr);
    const std::string v{written};
    EXPECT_EQ(streams.out(), "pose trans=[" + v + ", " + v + ", " + v + "] root_quat_xyzw=[" + v + ", " + v + ", " +
                                 v + ", " + v + "] timestamp_ms=7\n");
}

// The rows sit around the points where the form changes: 100000 is still written out but 1000000
// needs an exponent, and 0.0001 is written out but 0.0000123 is not. Negative zero keeps its sign.
INSTANTIATE_TEST_SUITE_P(Client, PoseLineFloat,
                         ::testing::Values(FloatCase{0.1f, "0.1"}, FloatCase{0.123456789f, "0.123457"},
                                           FloatCase{12345.678f, "12345.7"}, FloatCase{100000.0f, "100000"},
                                           FloatCase{1000000.0f, "1e+06"}, FloatCase{1234567.0f, "1.23457e+06"},
                                           FloatCase{0.0001f, "0.0001"}, FloatCase{0.0000123f, "1.23e-05"},
                                           FloatCase{0.0f, "0"}, FloatCase{-0.0f, "-0"}, FloatCase{-0.5f, "-0.5"}));

TEST(PoseLine, TimestampIsUnsignedDecimal) {
    // The largest value has its top bit set, so it would come out as -1 if it were printed as
    // signed.
    for (const std::uint64_t timestamp : {std::uint64_t{0}, std::numeric_limits<std::uint64_t>::max()}) {
        CapturedStreams streams;
        app::pose_frame_counter = 0;
        const QuatMsg msg = frame_with(1.0f, timestamp);
        app::report_pose_frame(&msg, nullptr);
        EXPECT_TRUE(streams.out().ends_with("timestamp_ms=" + std::to_string(timestamp) + "\n")) << streams.out();
    }
}

TEST(PoseLine, CounterWrapsAndPrintsSixteenFramesAfterTheLastMultipleOfSixty) {
    CapturedStreams streams;
    app::pose_frame_counter = 4294967280u;  // the last multiple of 60 below 2^32
    // Frame 0 finds the counter at 4294967280 and prints; frames 1 to 15 take it up to 4294967295
    // without printing; frame 16 finds it wrapped to 0 and prints, leaving it at 1.
    for (std::uint64_t i = 0; i < 17; ++i) {
        const QuatMsg msg = frame_with(1.0f, i);
        app::report_pose_frame(&msg, nullptr);
    }
    EXPECT_EQ(streams.out(), "pose trans=[1, 1, 1] root_quat_xyzw=[1, 1, 1, 1] timestamp_ms=0\n"
                             "pose trans=[1, 1, 1] root_quat_xyzw=[1, 1, 1, 1] timestamp_ms=16\n");
    EXPECT_EQ(app::pose_frame_counter.load(), 1u);
}

TEST(CloseLine, OneLineOnStandardErrorAndNoCounterChange) {
    CapturedStreams streams;
    // A value other than 0 lets both a reset and an increment show up.
    app::pose_frame_counter = 5;
    app::report_connection_closed(nullptr);
    EXPECT_EQ(streams.err(), "Connection closed unexpectedly\n");
    EXPECT_EQ(streams.out(), "");
    EXPECT_EQ(app::pose_frame_counter.load(), 5u);
}

// Sampling through the real client: frames are delivered from the double's
// thread during open, so the pose lines come before "Connected to ".
std::string expected_pose_line(std::uint64_t i) {
    // Rebuilds the frame the double sends under this number. A fresh stream's default precision of
    // six digits writes floats as the pose line does.
    const QuatMsg msg = zumavo_double::make_frame(i);
    std::ostringstream line;
    line << "pose trans=[" << msg.trans[0] << ", " << msg.trans[1] << ", " << msg.trans[2] << "] root_quat_xyzw=["
         << msg.root_quat_xyzw[0] << ", " << msg.root_quat_xyzw[1] << ", " << msg.root_quat_xyzw[2] << ", "
         << msg.root_quat_xyzw[3] << "] timestamp_ms=" << msg.timestamp_ms << "\n";
    return line.str();
}

struct SamplingCase {
    int frames;
    // Frame numbers counted from 1, in the order their lines appear.
    std::vector<int> printed;
};

void PrintTo(const SamplingCase& c, std::ostream* os) { *os << c.frames << " frames"; }

class Sampling : public ::testing::TestWithParam<SamplingCase> {};

// The client is a new process, so its counter starts at 0: frame 1 finds 0, frame 61 finds 60 and
// frame 121 finds 120.
TEST_P(Sampling, PrintsTheFirstFrameAndEverySixtiethAfterIt) {
    const auto& [frames, printed] = GetParam();
    test_support::ProcessOptions options;
    options.env = {{"ZUMAVO_DOUBLE_FRAMES", std::to_string(frames)}};
    const std::string program = test_support::program_path("pose_client_double");
    const auto result = test_support::run_process(program, {program, "--seconds", "1"}, options);

    std::string expected;
    for (const int i : printed) expected += expected_pose_line(static_cast<std::uint64_t>(i));
    expected += "Connected to localhost:7690\n";
    if (frames > 0) {
        // The last frame is reported even if sampling skipped it: with 60 frames only frame 1 has
        // a pose line, but this line ends in 060.
        expected += "Last frame timestamp_ms=" + std::to_string(1700000000000ULL + static_cast<unsigned>(frames)) + "\n";
    } else {
        expected += "No pose frame received yet\n";
    }
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
}

// 60 and 61 frames lie on either side of the second printed line, and 0 frames covers a run
// without any pose line.
INSTANTIATE_TEST_SUITE_P(Client, Sampling,
                         ::testing::Values(SamplingCase{0, {}}, SamplingCase{1, {1}}, SamplingCase{60, {1}},
                                           SamplingCase{61, {1, 61}}, SamplingCase{121, {1, 61, 121}}));

}  // namespace
