// A client's WebSocket upgrade request: read on the front thread, answered
// by its PoseSession on the streams thread. It carries no body.
#pragma once

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

namespace pose_service {

using UpgradeRequest = boost::beast::http::request<boost::beast::http::empty_body>;

}  // namespace pose_service
