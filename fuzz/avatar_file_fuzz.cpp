// The avatar file reader on any file content: it either reads the file or
// throws an exception derived from std::exception (which the client reports
// as "Error: ..."), never anything else, and never runs out of stack however
// deep the nesting. The foot lists grow in pairs, failure or not.
//
// Input: the file's content.
#include "fuzz_check.hpp"

#include <avatar/avatar_data_reader.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace {

// The reader takes a path: one file per process, rewritten for each input
// (replay tests of several processes may run at once), removed at exit.
class InputFile {
public:
    InputFile()
        : path_(std::filesystem::temp_directory_path() /
                ("zumavo_fuzz_avatar_" + std::to_string(std::random_device{}()) + ".json")) {}
    ~InputFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const InputFile input_file;
    {
        std::ofstream file(input_file.path(), std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        fuzz::check(static_cast<bool>(file.flush()), "the input file is written");
    }
    std::vector<Vec3f> left_first, left_second, right_first, right_second, joints;
    try {
        avatar::load_avatar_data(input_file.path().string(), left_first, left_second, right_first, right_second,
                                 joints);
    } catch (const std::exception&) {
        // The client's report; anything else escapes and is a finding.
    }
    fuzz::check(left_first.size() == left_second.size(), "left foot points come in pairs");
    fuzz::check(right_first.size() == right_second.size(), "right foot points come in pairs");
    return 0;
}
