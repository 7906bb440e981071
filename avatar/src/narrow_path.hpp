// Narrow file names <-> platform paths, in the encoding the platform takes
// narrow file names in: bytes as they are on POSIX; on Windows the code page
// of the file functions (the ANSI code page, unless a program switched them to
// the OEM one) - which is also what the C runtime's narrow open uses.
// libstdc++ converts narrow paths as UTF-8 on Windows, so the conversion there
// is done here, by hand, with the Windows functions.
#pragma once

#include <filesystem>
#include <string>

namespace avatar {

// Throws std::system_error for bytes that are not valid in the encoding.
std::filesystem::path path_from_narrow(const std::string& narrow);

// Throws std::system_error for a character without an exact equivalent in the
// encoding; no substitute character is used.
std::string narrow_from_path(const std::filesystem::path& path);

}  // namespace avatar
