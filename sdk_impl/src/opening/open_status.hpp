// Which status a failed connection attempt reports.
#pragma once

#include <boost/system/error_code.hpp>

namespace zumavo_sdk {

// The step of a connection attempt that failed.
enum class OpenStep { resolve, connect, handshake };

// ZUMAVO_WS_SDK_E_RESOLVE, _E_CONNECT or _E_HANDSHAKE by step; a timed-out
// attempt is reported by the caller as ZUMAVO_WS_SDK_E_TIMEOUT whatever the step.
int open_failure_status(OpenStep step, const boost::system::error_code& error) noexcept;

}  // namespace zumavo_sdk
