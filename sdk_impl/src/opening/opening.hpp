// Opening a link: one attempt to reach the service, as one operation that
// ends with a status and, on success, the open stream and the bytes that came
// with the service's answer. A Link starts from what it hands over.
#pragma once

#include "io/endpoint.hpp"
#include "io/link_transport.hpp"

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace zumavo_sdk {

struct OpeningResult {
    int status = 0;                             // ZUMAVO_WS_SDK_OK, or why the attempt failed
    std::unique_ptr<LinkTransport> transport;   // on success: the stream, past the handshake
    std::vector<std::byte> leftover;            // on success: the first bytes of the frame stream
};

using OpeningDone = std::function<void(OpeningResult)>;

// An attempt under way. cancel() ends it without a report; its operations
// drop out as they complete.
class Opening {
public:
    virtual ~Opening() = default;
    virtual void cancel() noexcept = 0;
};

// Starts an attempt whose operations run on io; done runs once there, unless
// the attempt is cancelled first. The library's connects over TCP
// (tcp_opening.hpp); tests of the core hand over in-memory streams.
using Connector =
    std::function<std::shared_ptr<Opening>(boost::asio::io_context& io, const Endpoint& endpoint, OpeningDone done)>;

}  // namespace zumavo_sdk
