// The page's files, read once at start from the viewer folder and served from
// memory by a fixed table of names: no part of a request's path ever reaches
// the file system.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace relay::web {

struct ViewerFile {
    std::string_view target;        // the request target that names it, e.g. "/main.js"
    std::string_view path;          // below the viewer folder
    std::string_view content_type;
    std::string bytes;
};

class ViewerFiles {
public:
    // Throws std::runtime_error naming the first file that cannot be read.
    explicit ViewerFiles(const std::filesystem::path& folder);

    // Null for a target that is not in the table.
    const ViewerFile* find(std::string_view target) const noexcept;

private:
    std::vector<ViewerFile> files_;
};

// share/zumavo_ws_sdk/viewer beside the program's folder (bin/), in the build
// tree as installed.
std::filesystem::path viewer_folder(const std::filesystem::path& program_folder);

}  // namespace relay::web
