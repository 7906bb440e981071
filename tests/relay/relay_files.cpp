/*
 * Keeps a test's files in a temp-directory folder that the constructor makes empty and the
 * destructor deletes.
 */
#include "relay_files.hpp"

#include <process.hpp>

#include <fstream>
#include <iterator>

namespace relay_test {

// The process id keeps test programs running at once apart; within one process, folders alive
// together need different names.
ScratchFolder::ScratchFolder(const std::string& name)
    : path_(std::filesystem::temp_directory_path() /
            ("relay_" + name + "_" + std::to_string(test_support::current_process_id()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
    std::error_code ec;
    // With an error_code a failed removal does not throw out of the destructor, which would end
    // the program.
    std::filesystem::remove_all(path_, ec);
}

std::set<std::string> ScratchFolder::names() const {
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) out.insert(entry.path().filename().string());
    return out;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace relay_test
