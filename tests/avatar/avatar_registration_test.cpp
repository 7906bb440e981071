// The registration step in the real client (linked with the library's test
// double): where sample_data is looked for, and what is printed.
#include "temp_dir.hpp"

#include <process.hpp>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

namespace avatar_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* registered = "Avatar registration result: 0, vertices: 12\n";
constexpr const char* no_skeleton = "Avatar registration result: -1, vertices: 0\n";
constexpr const char* no_skeleton_file = R"({"left_foot_vertex": [[[1, 2, 3], [4, 5, 6]]]})";

std::string client() { return test_support::program_path("pose_client_double"); }

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string sample_file() { return read_file(TEST_SOURCE_DIR "/sample_data/avatar_parsed_data.json"); }

// What lies where: the real client's bin directory always holds the sample.
// The working directory gets the files a case puts there.
struct LocationCase {
    const char* name;
    std::optional<std::string> argv0;  // nullopt: the client's absolute path; "" kept as is
    const char* cwd_sample = nullptr;       // <cwd>/sample_data/avatar_parsed_data.json
    const char* cwd_app_sample = nullptr;   // <cwd>/app/sample_data/avatar_parsed_data.json
    std::string expected_out_line;
};

void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.name; }

class RegistrationLocation : public ::testing::TestWithParam<LocationCase> {};

TEST_P(RegistrationLocation, FindsTheFileByTheProgramName) {
    const LocationCase& c = GetParam();
    TempDir cwd;
    const std::string sample = sample_file();
    const auto content = [&](const char* which) { return std::string(which) == "sample" ? sample : which; };
    if (c.cwd_sample) cwd.write(fs::path("sample_data") / "avatar_parsed_data.json", content(c.cwd_sample));
    if (c.cwd_app_sample) {
        cwd.write(fs::path("app") / "sample_data" / "avatar_parsed_data.json", content(c.cwd_app_sample));
    }
    const fs::path log = cwd.path() / "double.log";

    test_support::ProcessOptions options;
    options.cwd = cwd.path().string();
    options.env = {{"ZUMAVO_DOUBLE_LOG", log.string()}};
    options.timeout = std::chrono::seconds(20);
    const auto result = test_support::run_process(
        client(), {c.argv0.value_or(client()), "--register-avatar", "--seconds", "1"}, options);

    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("Connected to "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(c.expected_out_line), std::string::npos) << result.out;
    if (c.expected_out_line == registered) {
        EXPECT_NE(read_file(log).find(" text=-xy-z fill=1"),
                  std::string::npos)
            << read_file(log);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegistrationLocation,
    ::testing::Values(
        // Beside the executable; the working directory plays no part.
        LocationCase{"absolute_path", std::nullopt, no_skeleton_file, nullptr, registered},
        // The directory part, resolved against the working directory.
        LocationCase{"relative_with_directory", "app/pose_client", "sample", no_skeleton_file, no_skeleton},
        LocationCase{"relative_with_directory_found", "app/pose_client", no_skeleton_file, "sample", registered},
        // A bare name: the working directory, not the executable's.
        LocationCase{"bare_name", "pose_client", "sample", nullptr, registered},
        LocationCase{"bare_name_without_skeleton", "pose_client", no_skeleton_file, nullptr, no_skeleton},
        LocationCase{"empty_name", "", "sample", nullptr, registered}),
    [](const ::testing::TestParamInfo<LocationCase>& row) { return std::string(row.param.name); });

TEST(RegistrationFailure, MissingFileEndsWithTheEmptyInputError) {
    TempDir cwd;  // no sample_data here
    test_support::ProcessOptions options;
    options.cwd = cwd.path().string();
    options.timeout = std::chrono::seconds(20);
    const auto result =
        test_support::run_process(client(), {"pose_client", "--register-avatar", "--seconds", "1"}, options);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.err,
              "Error: [json.exception.parse_error.101] parse error at line 1, column 1: attempting to parse "
              "an empty input; check that your input string or stream contains the expected JSON\n");
    EXPECT_EQ(result.out.find("Avatar registration result"), std::string::npos) << result.out;
}

TEST(RegistrationFailure, LibraryStatusIsPrintedWithNoVertices) {
    TempDir cwd;
    test_support::ProcessOptions options;
    options.cwd = cwd.path().string();
    options.env = {{"ZUMAVO_DOUBLE_FOOT_STATUS", "-10"}};
    options.timeout = std::chrono::seconds(20);
    const auto result =
        test_support::run_process(client(), {client(), "--register-avatar", "--seconds", "1"}, options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("Avatar registration result: -10, vertices: 0\n"), std::string::npos) << result.out;
}

#ifdef _WIN32
// The file name in the ANSI code page, as Windows gives it to the program and
// takes it back for a narrow open; empty when that code page has no exact form.
std::string ansi_file_name(const std::wstring& wide) {
    BOOL substituted = FALSE;
    const bool utf8 = ::GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const int size = static_cast<int>(wide.size());
    const int length = ::WideCharToMultiByte(CP_ACP, flags, wide.data(), size, nullptr, 0, nullptr,
                                             utf8 ? nullptr : &substituted);
    if (length <= 0 || substituted) return {};
    std::string narrow(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_ACP, flags, wide.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

// A client installed under a folder whose name is not ASCII finds the sample
// beside itself: the name goes from the command line to the file open in the
// code page, without a detour through UTF-8.
TEST(RegistrationOnWindows, FolderNameOutsideAscii) {
    TempDir root;
    const fs::path folder = root.path() / L"J\u00fcrgen \u00e9t\u00e9";
    fs::create_directories(folder / "sample_data");
    for (const char* file : {"pose_client_double.exe", "zumavo_ws_sdk_double.dll"}) {
        fs::copy_file(fs::path(test_support::bin_dir()) / file, folder / file);
    }
    fs::copy_file(fs::path(TEST_SOURCE_DIR) / "sample_data" / "avatar_parsed_data.json",
                  folder / "sample_data" / "avatar_parsed_data.json");
    const std::string program = ansi_file_name((folder / "pose_client_double.exe").native());
    if (program.empty()) GTEST_SKIP() << "the ANSI code page " << ::GetACP() << " cannot name the folder";

    test_support::ProcessOptions options;
    options.timeout = std::chrono::seconds(20);
    const auto result = test_support::run_process(program, {program, "--register-avatar", "--seconds", "1"}, options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find(registered), std::string::npos) << result.out << result.err;
}
#endif

}  // namespace
}  // namespace avatar_test
