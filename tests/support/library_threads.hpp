// Linux: the library's threads in this process, by the names it gives them
// ("zumavo_ws_io" for an I/O thread, "zumavo_ws_dns" for the name lookups).
#pragma once

#if defined(__linux__)

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace test_support {

inline std::size_t threads_named(std::string_view name) {
    std::size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator{"/proc/self/task"}) {
        std::ifstream comm{task.path() / "comm"};
        std::string line;
        if (std::getline(comm, line) && line == name) ++count;
    }
    return count;
}

inline std::size_t io_threads() { return threads_named("zumavo_ws_io"); }
inline std::size_t lookup_threads() { return threads_named("zumavo_ws_dns"); }

}  // namespace test_support

#endif
