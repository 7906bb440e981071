// Where the client looks for its avatar data file: sample_data/ in the
// directory of the program name as started (the current directory for a bare
// or empty name).
#pragma once

#include <filesystem>

namespace avatar {

// program_name must not be null. Throws std::filesystem::filesystem_error when
// the path cannot be made absolute.
std::filesystem::path avatar_data_path(const char* program_name);

}  // namespace avatar
