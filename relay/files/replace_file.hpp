// Moves a finished file over its destination in one step, replacing what was
// there. Narrow names in the platform's encoding, as fopen takes them.
#pragma once

#include <string>

namespace relay {

// False when it fails; errno-style reasons are the caller's to report.
bool replace_file(const std::string& from, const std::string& to) noexcept;

}  // namespace relay
