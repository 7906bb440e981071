// Takes written as `python -m zumavo record` writes them (a .npy file of the
// 416-byte take element), and files cut from them, for the tests of the take
// reader and of the programs that read takes.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace takes_test {

struct TakeFrame {
    std::array<float, 3> trans{};
    std::array<float, 4> root{0, 0, 0, 1};
    std::array<std::array<float, 4>, 23> joints{};  // identity unless set
    double arrival_s = 0;

    TakeFrame() {
        for (auto& q : joints) q = {0, 0, 0, 1};
    }
};

// The whole file's bytes.
std::string take_bytes(const std::vector<TakeFrame>& frames);

void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace takes_test
