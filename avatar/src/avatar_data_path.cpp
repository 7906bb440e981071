#include <avatar/avatar_data_path.hpp>

#include "narrow_path.hpp"

namespace avatar {

std::filesystem::path avatar_data_path(const char* program_name) {
    std::filesystem::path program = path_from_narrow(program_name);
    // libstdc++ refuses to make an empty path absolute; it stays empty, and the
    // file is then looked for relative to the current directory.
    if (!program.empty()) program = std::filesystem::absolute(program);
    return program.parent_path() / "sample_data" / "avatar_parsed_data.json";
}

}  // namespace avatar
