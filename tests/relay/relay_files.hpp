// A fresh folder for one test's files, removed afterwards, and what is in it;
// a file's bytes.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace relay_test {

class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // The names of the files in it now.
    std::set<std::string> names() const;

private:
    std::filesystem::path path_;
};

// The whole file, as bytes.
std::string read_text(const std::filesystem::path& path);

}  // namespace relay_test
