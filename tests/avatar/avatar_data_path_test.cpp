// Where the avatar data file is looked for, by the form of the program name.
#include <avatar/avatar_data_path.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(AvatarDataPath, FollowsTheProgramName) {
    const fs::path cwd = fs::current_path();
    const fs::path file = fs::path("sample_data") / "avatar_parsed_data.json";
    struct Case {
        const char* program;
        fs::path expected;
    };
    for (const Case& c : {
#ifdef _WIN32
             Case{"C:\\zumavo\\bin\\pose_client.exe", fs::path("C:\\zumavo\\bin") / file},
             Case{"C:\\pose_client.exe", fs::path("C:\\") / file},
             Case{"bin\\pose_client.exe", cwd / "bin" / file},
#else
             Case{"/opt/zumavo/bin/pose_client", fs::path("/opt/zumavo/bin") / file},
             Case{"/pose_client", fs::path("/") / file},
#endif
             Case{"bin/pose_client", cwd / "bin" / file},
             Case{"pose_client", cwd / file},
             Case{"", file},  // stays relative: the current directory at the time of reading
         }) {
        EXPECT_EQ(avatar::avatar_data_path(c.program), c.expected) << '"' << c.program << '"';
    }
}

#ifdef _WIN32
// The components are joined with the preferred separator.
TEST(AvatarDataPath, JoinsWithBackslashesOnWindows) {
    EXPECT_TRUE(avatar::avatar_data_path("C:/zumavo/bin/pose_client.exe")
                    .native()
                    .ends_with(L"bin\\sample_data\\avatar_parsed_data.json"));
    EXPECT_EQ(avatar::avatar_data_path("C:\\pose_client.exe").native(), L"C:\\sample_data\\avatar_parsed_data.json");
}
#endif

}  // namespace
