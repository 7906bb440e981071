// The fuzz targets' assertion: active in every build type (NDEBUG included),
// and an abort is what both libFuzzer and the replay tests report as a finding.
#pragma once

#include <cstdlib>
#include <iostream>

namespace fuzz {

inline void check(bool condition, const char* what) {
    if (condition) return;
    std::cerr << "fuzz check failed: " << what << std::endl;
    std::abort();
}

}  // namespace fuzz
