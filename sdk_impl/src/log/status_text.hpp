// The words for the library's statuses, all taken from the header's status
// table (zumavo_ws_sdk.h) and, for the timeouts, from timeouts.hpp.
#pragma once

#include <string>

namespace zumavo_sdk {

// The status's name in the header without its prefix ("E_HANDSHAKE"), or
// "unknown status".
const char* status_name(int status) noexcept;

// What the status means, the text of zumavo_ws_sdk_status_text: the table's
// meaning with the bound of its timeout, for the open, send and silence
// timeouts ("..., 3 s"), or "not a status
// of this library". Static storage.
const char* status_meaning(int status) noexcept;

// A status with its name and meaning, for log lines, e.g.
// "-4 E_HANDSHAKE (the service did not accept the WebSocket upgrade)".
std::string status_text(int status);

}  // namespace zumavo_sdk
