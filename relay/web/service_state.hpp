// What the page hears of the relay's source of frames: the library's state
// record (or a take's playback dressed as one), and whether the relay is
// still trying to make a first connection.
#pragma once

#include <zumavo_ws_sdk.h>

#include <string_view>

namespace relay::web {

struct ServiceState {
    ZumavoWsSdkState record{};
    bool retrying = false;  // no connection yet: the relay tries again by itself
    bool take = false;      // frames from a take played in a loop, not from the service
};

// "ZUMAVO_WS_SDK_E_CONNECT", as the library's header spells the status.
std::string_view status_name(int status) noexcept;

// "closed", "opening", "open", "reconnecting": the library's words for its states.
std::string_view connection_name(int connection) noexcept;

}  // namespace relay::web
