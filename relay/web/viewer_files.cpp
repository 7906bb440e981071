/*
 * Loads the page's files into memory once and answers lookups from there, so serving a request
 * never touches the disk. A fixed table ties each request target to a file under the folder and
 * its content type. The constructor reads them all, and one unreadable file throws, so a
 * ViewerFiles that exists is complete.
 */
#include "web/viewer_files.hpp"

#include <array>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace relay::web {
namespace {

struct TableRow {
    std::string_view target, path, content_type;
};

constexpr std::string_view html = "text/html; charset=utf-8";
constexpr std::string_view script = "text/javascript; charset=utf-8";

// Every file the page loads; viewer/CMakeLists.txt copies the same set.
constexpr std::array table = {
    TableRow{"/", "index.html", html},
    TableRow{"/viewer.css", "viewer.css", "text/css; charset=utf-8"},
    TableRow{"/main.js", "main.js", script},
    TableRow{"/relay_link.js", "relay_link.js", script},
    TableRow{"/frame_pose.js", "frame_pose.js", script},
    TableRow{"/scene_view.js", "scene_view.js", script},
    TableRow{"/floor.js", "floor.js", script},
    TableRow{"/performer_figure.js", "performer_figure.js", script},
    TableRow{"/hud.js", "hud.js", script},
    TableRow{"/test_interface.js", "test_interface.js", script},
    TableRow{"/three/three.module.js", "three/three.module.js", script},
    TableRow{"/three/three.core.js", "three/three.core.js", script},
    TableRow{"/three/OrbitControls.js", "three/OrbitControls.js", script},
    TableRow{"/three/LICENSE", "three/LICENSE", "text/plain; charset=utf-8"},
};

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("the viewer's file " + path.string() + " cannot be read");
    std::ostringstream bytes;
    // An empty file sets the fail bit on bytes, not on in, so it passes the check below and yields
    // an empty string.
    bytes << in.rdbuf();
    if (!in && !in.eof()) throw std::runtime_error("the viewer's file " + path.string() + " cannot be read");
    return std::move(bytes).str();
}

}  // namespace

ViewerFiles::ViewerFiles(const std::filesystem::path& folder) {
    files_.reserve(table.size());
    for (const TableRow& row : table) {
        files_.push_back({row.target, row.path, row.content_type, read_file(folder / row.path)});
    }
}

const ViewerFile* ViewerFiles::find(std::string_view target) const noexcept {
    // Targets are compared whole and never turned into a path, so a request such as "/../x"
    // matches no row.
    for (const ViewerFile& file : files_) {
        if (file.target == target) return &file;
    }
    return nullptr;
}

std::filesystem::path viewer_folder(const std::filesystem::path& program_folder) {
    // A program folder of "/opt/relay/bin" gives "/opt/relay/share/zumavo_ws_sdk/viewer". With a
    // trailing slash, parent_path would remove only the slash and keep "bin".
    return program_folder.parent_path() / "share" / "zumavo_ws_sdk" / "viewer";
}

}  // namespace relay::web
