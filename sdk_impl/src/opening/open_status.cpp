#include "opening/open_status.hpp"

#include <zumavo_ws_sdk.h>

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>

namespace zumavo_sdk {

int open_failure_status(OpenStep step, const boost::system::error_code& error) noexcept {
    if (error == boost::beast::error::timeout || error == boost::asio::error::timed_out) {
        return ZUMAVO_WS_SDK_E_TIMEOUT;
    }
    switch (step) {
        case OpenStep::resolve:
            return ZUMAVO_WS_SDK_E_RESOLVE;
        case OpenStep::connect:
            // Refused, unreachable, reset: the service cannot be reached at that port.
            return ZUMAVO_WS_SDK_E_CONNECT;
        case OpenStep::handshake:
            // An HTTP answer other than 101, a malformed answer, or a connection
            // that ends before the upgrade: the service did not accept us.
            return ZUMAVO_WS_SDK_E_HANDSHAKE;
    }
    return ZUMAVO_WS_SDK_E_INTERNAL;
}

}  // namespace zumavo_sdk
