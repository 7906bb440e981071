/*
 * Makes the handshake key and its accept value by letting Beast fill fixed-capacity strings, which
 * are copied out as std::string.
 */
#include "websocket_key.hpp"

#include <boost/beast/websocket/detail/hybi13.hpp>

namespace zumavo_sdk {

namespace hybi13 = boost::beast::websocket::detail;

std::string make_websocket_key() {
    hybi13::sec_ws_key_type key;
    hybi13::make_sec_ws_key(key);
    return {key.data(), key.size()};
}

std::optional<std::string> websocket_accept_for(std::string_view key) {
    // The length is checked before Beast is handed the key.
    if (key.size() > hybi13::sec_ws_key_type::static_capacity) return std::nullopt;
    hybi13::sec_ws_accept_type accept;
    hybi13::make_sec_ws_accept(accept, key);
    return std::string{accept.data(), accept.size()};
}

}  // namespace zumavo_sdk
