// The client's avatar registration step: read the avatar data file beside the
// program, ask the library for the 12 foot vertices, print the outcome.
#pragma once

#include <zumavo/zumavo_ws_sdk.hpp>

namespace avatar {

// Prints "Avatar registration result: <status>, vertices: <count>" on standard
// output. Exceptions from the path and the reader propagate; a non-zero status
// does not throw. program_name must not be null ("" when there is none).
void run_avatar_registration(const char* program_name, zumavo::ZumavoWsSdk& sdk);

}  // namespace avatar
