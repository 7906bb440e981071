// The JSON library's own error for an input with no characters at all.
#pragma once

#include <istream>

namespace avatar {

// Throws nlohmann's parse_error 101 "attempting to parse an empty input ..." at
// line 1, column 1 when the stream yields nothing. Library releases before
// 3.11.3 report that case as a generic syntax error; later ones say this
// themselves, and then the check does nothing.
void reject_empty_input(std::istream& stream);

}  // namespace avatar
