// The take reader on files as `python -m zumavo record` writes them, and on
// files spoilt one way each: every refusal says what is wrong.
#include <takes/replay_take.hpp>

#include "take_file.hpp"

#include <process.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using takes_test::TakeFrame;

// One frame per arrival time. The first trans component is half the index (0, 0.5, 1, ...), so a
// test can tell from it which frame it was given.
std::vector<TakeFrame> frames_arriving_at(const std::vector<double>& arrivals) {
    std::vector<TakeFrame> frames(arrivals.size());
    for (std::size_t k = 0; k < arrivals.size(); ++k) {
        frames[k].arrival_s = arrivals[k];
        frames[k].trans = {0.5f * static_cast<float>(k), 1.0f, -2.0f};
    }
    return frames;
}

// Three frames with unequal gaps of 10 ms and 20 ms, so that a single gap cannot be mistaken for
// the mean of 15 ms.
std::string good_take() { return takes_test::take_bytes(frames_arriving_at({0.0, 0.01, 0.03})); }

// The bytes with one text of the header replaced, the header's padding
// shortened or lengthened so that the data still starts where it did.
std::string with_header_text(std::string bytes, const std::string& from, const std::string& to) {
    const auto at = bytes.find(from);
    const auto end = bytes.find('\n');
    // The first newline ends the header, so a match behind it would lie in the data. Throwing here
    // keeps a case from running on a file that was never spoilt.
    if (at == std::string::npos || end == std::string::npos || end < at) throw std::logic_error("no " + from);
    bytes.replace(at, from.size(), to);
    // Signed, because the text may shrink. Turning "(3,)" into "(3, 1)" gives 2, so two padding
    // bytes go; "False" to "Maybe" gives 0 and the insert below adds nothing.
    const auto grown = static_cast<std::ptrdiff_t>(to.size()) - static_cast<std::ptrdiff_t>(from.size());
    // Looked up again because the replacement may have moved the newline.
    const auto newline = bytes.find('\n');
    if (grown > 0) {
        // Takes the bytes just before the newline, so the header needs at least that many padding
        // spaces there.
        bytes.erase(newline - static_cast<std::size_t>(grown), static_cast<std::size_t>(grown));
    } else {
        bytes.insert(newline, static_cast<std::size_t>(-grown), ' ');
    }
    return bytes;
}

// Holds a take on disk for the length of one test: written on construction, removed on
// destruction. It is not copyable, since the first copy destroyed would delete the other's file.
// The name varies only by process id, so two objects alive in one process would share a path.
class TakeFile {
public:
    explicit TakeFile(const std::string& bytes)
        : path_(std::filesystem::temp_directory_path() /
                ("takes_test_" + std::to_string(test_support::current_process_id()) + ".npy")) {
        takes_test::write_file(path_, bytes);
    }
    ~TakeFile() {
        // The error_code overload reports a failed removal here instead of throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    TakeFile(const TakeFile&) = delete;
    TakeFile& operator=(const TakeFile&) = delete;
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

TEST(ReplayTake, ReadsFramesArrivalsAndGaps) {
    const TakeFile file(good_take());
    const takes::ReplayTake take = takes::ReplayTake::load(file.path());
    ASSERT_EQ(take.size(), 3u);
    EXPECT_EQ(take.frame(1).trans[0], 0.5f);
    EXPECT_EQ(take.frame(2).trans[2], -2.0f);
    // Index 4 in a take of three frames comes round to frame 1, whose first component is 0.5.
    EXPECT_EQ(take.frame(4).trans[0], 0.5f);  // loops
    EXPECT_DOUBLE_EQ(take.arrival_s(2), 0.03);
    using std::chrono::microseconds;
    // Far longer than the gaps in the file, so a fallback used by mistake would show in the checks
    // below.
    const auto fallback = std::chrono::seconds(1);
    // The 1 microsecond tolerance covers the rounding of decimal seconds in binary and the cast's
    // truncation.
    EXPECT_NEAR(std::chrono::duration_cast<microseconds>(take.gap_after(0, fallback)).count(), 10'000, 1);
    EXPECT_NEAR(std::chrono::duration_cast<microseconds>(take.gap_after(1, fallback)).count(), 20'000, 1);
    // After the last frame: the mean gap.
    EXPECT_NEAR(std::chrono::duration_cast<microseconds>(take.gap_after(2, fallback)).count(), 15'000, 1);
}

// A take of a run with several performers starts where the run's clock had
// it: arrival_s counts on from there, first_arrival_s() says where.
TEST(ReplayTake, KeepsWhereOnTheRunsClockItStarts) {
    const TakeFile file(takes_test::take_bytes(frames_arriving_at({2.25, 2.26, 2.30})));
    const auto take = takes::ReplayTake::load(file.path());
    // Compared exactly because 2.25 has an exact binary form; the arrivals below come from values
    // such as 2.30 that have none, hence their tolerances.
    EXPECT_EQ(take.first_arrival_s(), 2.25);
    EXPECT_NEAR(take.arrival_s(0), 0.0, 1e-12);
    EXPECT_NEAR(take.arrival_s(2), 0.05, 1e-9);
    using std::chrono::microseconds;
    EXPECT_NEAR(std::chrono::duration_cast<microseconds>(take.gap_after(0, std::chrono::seconds(1))).count(), 10'000, 1);
}

TEST(ReplayTake, ATakeWithoutGapsFallsBack) {
    // A single frame has no following frame and so no mean gap either, which leaves only the
    // caller's fallback.
    const TakeFile file(takes_test::take_bytes(frames_arriving_at({0.0})));
    const auto take = takes::ReplayTake::load(file.path());
    EXPECT_EQ(take.gap_after(0, std::chrono::milliseconds(16)), std::chrono::milliseconds(16));
}

// One spoilt file and the complaint it must cause. The bytes come from a function, so they are
// built when the test runs and not while the suite is being registered.
struct Refusal {
    std::string name;
    std::function<std::string()> bytes;
    std::string message;  // a part of what the error says
};

// Found by GoogleTest when it prints a parameter, so a failure shows the case's name.
std::ostream& operator<<(std::ostream& out, const Refusal& refusal) { return out << refusal.name; }

class RefusedTake : public testing::TestWithParam<Refusal> {};

TEST_P(RefusedTake, SaysWhatIsWrong) {
    const TakeFile file(GetParam().bytes());
    try {
        takes::ReplayTake::load(file.path());
        // Reached only if load() accepted the file. An exception of another type than
        // runtime_error is not caught below and fails the test as well.
        FAIL() << "loaded";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
    }
}

// Each case must get past the checks that come before the one it names. The 64 bytes of 'x' are
// long enough not to be "too short", and the cut at 40 bytes leaves the magic and version whole.
// Byte 6, right behind the six-byte magic, is the major version. In "arrival_goes_back" the drop
// from 0.02 to 0.01 is at index 2, the frame the message names. The names become part of the test
// names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Takes, RefusedTake,
    testing::Values(
        Refusal{"too_short", [] { return std::string("\x93NUM"); }, "too short to be a .npy file"},
        Refusal{"no_magic", [] { return std::string(64, 'x'); }, "not a .npy file (no NUMPY magic)"},
        Refusal{"unknown_version", [] { return good_take().replace(6, 1, 1, '\x04'); },
                ".npy format version 4 is not known"},
        Refusal{"header_cut_short", [] { return good_take().substr(0, 40); }, "the header is cut short"},
        Refusal{"truncated", [] { auto b = good_take(); b.pop_back(); return b; }, "truncated or padded"},
        Refusal{"padded", [] { return good_take() + '\0'; }, "truncated or padded"},
        Refusal{"other_element_type", [] { return with_header_text(good_take(), "('arrival_s', '<f8')", "('arrival_s', '<f4')"); },
                "not a take: its element type is"},
        Refusal{"two_dimensional", [] { return with_header_text(good_take(), "'shape': (3,)", "'shape': (3, 1)"); },
                "not a take: the array is not one-dimensional"},
        Refusal{"no_frames", [] { return takes_test::take_bytes({}); }, "the take holds no frames"},
        Refusal{"fortran_order_unknown", [] { return with_header_text(good_take(), "False", "Maybe"); },
                "fortran_order is neither True nor False"},
        Refusal{"no_shape", [] { return with_header_text(good_take(), "'shape'", "'shapes'"); },
                "the header lacks one of 'descr', 'fortran_order', 'shape'"},
        Refusal{"arrival_goes_back", [] { return takes_test::take_bytes(frames_arriving_at({0.0, 0.02, 0.01})); },
                "frame 2 has arrival_s"},
        Refusal{"arrival_not_finite", [] { return takes_test::take_bytes(frames_arriving_at({0.0, std::nan("")})); },
                "arrival times must be finite and never decrease"}),
    [](const testing::TestParamInfo<Refusal>& param) { return param.param.name; });

TEST(ReplayTake, AMissingFileIsRefused) {
    // TakeFile puts a process id in its names, so it does not create this one.
    EXPECT_THROW(takes::ReplayTake::load((std::filesystem::temp_directory_path() / "takes_test_none.npy").string()),
                 std::runtime_error);
}

}  // namespace
