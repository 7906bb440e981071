#include "files/replace_file.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdio>
#endif

namespace relay {

bool replace_file(const std::string& from, const std::string& to) noexcept {
#ifdef _WIN32
    // The C runtime's rename refuses an existing destination on Windows.
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace relay
