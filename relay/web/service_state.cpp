/*
 * Maps the library's numeric codes to text held in string literals, so the returned views never
 * expire.
 */
#include "web/service_state.hpp"

namespace relay::web {

std::string_view status_name(int status) noexcept {
    switch (status) {
// Expanded once per row of the library's status table, so a status added there gets its case here
// without an edit.
#define ZUMAVO_RELAY_STATUS_NAME(name, value, meaning) \
    case value: return "ZUMAVO_WS_SDK_" #name;
        ZUMAVO_WS_SDK_STATUS_TABLE(ZUMAVO_RELAY_STATUS_NAME)
#undef ZUMAVO_RELAY_STATUS_NAME
        default: return "an unknown status";
    }
}

std::string_view connection_name(int connection) noexcept {
    switch (connection) {
        case ZUMAVO_WS_SDK_CLOSED: return "closed";
        case ZUMAVO_WS_SDK_OPENING: return "opening";
        case ZUMAVO_WS_SDK_OPEN: return "open";
        case ZUMAVO_WS_SDK_RECONNECTING: return "reconnecting";
        default: return "closed";
    }
}

}  // namespace relay::web
