/*
 * Builds the HTTP upgrade request and judges the answer to it. The constructor makes one key,
 * which is sent in the request and kept so that accepted() can check the service's accept value
 * against it.
 */
#include "websocket/opening_handshake.hpp"

#include "websocket/websocket_key.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

namespace zumavo_sdk {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// The status line and headers of the answer; the service's is a few hundred bytes.
constexpr std::uint32_t response_header_limit = 8 * 1024;
// The answer's header plus whatever frames arrive with it.
constexpr std::size_t response_buffer_limit = 16 * 1024;

}  // namespace

// 11 is Beast's notation for HTTP/1.1. key_ is filled once here, since the answer can only be
// matched against the key that was sent.
OpeningHandshake::OpeningHandshake(std::string_view host_header, std::string_view target)
    : key_(make_websocket_key()), request_(http::verb::get, target, 11), buffer_(response_buffer_limit) {
    request_.set(http::field::host, host_header);
    request_.set(http::field::upgrade, "websocket");
    request_.set(http::field::connection, "Upgrade");
    request_.set(http::field::sec_websocket_key, key_);
    request_.set(http::field::sec_websocket_version, "13");
    request_.set(http::field::user_agent, "zumavo_ws_sdk");
    // A longer header makes the read fail. The limit is half of the buffer's, which leaves room
    // for frames arriving with the answer.
    parser_.header_limit(response_header_limit);
}

UpgradeCheck OpeningHandshake::accepted() const {
    if (!parser_.is_header_done()) return UpgradeCheck::incomplete_answer;
    return accepts_upgrade(parser_.get().base(), key_);
}

std::span<const std::byte> OpeningHandshake::leftover() const noexcept {
    // Beast's header read consumes the header from buffer_, so what remains is the start of the
    // frame stream. The span points into buffer_ and holds only until that buffer changes or is
    // destroyed.
    const auto data = buffer_.cdata();
    return {static_cast<const std::byte*>(data.data()), data.size()};
}

UpgradeCheck accepts_upgrade(const http::response_header<>& response, std::string_view key) {
    if (response.version() != 11) return UpgradeCheck::not_http_1_1;
    if (response.result() != http::status::switching_protocols) return UpgradeCheck::status_not_101;
    // Case does not matter here, and an absent field reads as empty, which fails as well.
    if (!beast::iequals(response[http::field::upgrade], "websocket")) return UpgradeCheck::no_upgrade_websocket;
    // Connection is a comma-separated list, so "keep-alive, Upgrade" passes too.
    if (!http::token_list{response[http::field::connection]}.exists("upgrade")) {
        return UpgradeCheck::no_connection_upgrade;
    }
    // No expected value counts as a mismatch. The comparison is exact because base64 is
    // case-sensitive.
    const auto expected = websocket_accept_for(key);
    if (!expected || response[http::field::sec_websocket_accept] != *expected) return UpgradeCheck::bad_accept_key;
    // We offer no extension and ask for no subprotocol, so any answer naming
    // one speaks a protocol we would misread.
    if (response.find(http::field::sec_websocket_extensions) != response.end()) {
        return UpgradeCheck::unrequested_extension;
    }
    if (response.find(http::field::sec_websocket_protocol) != response.end()) {
        return UpgradeCheck::unrequested_protocol;
    }
    return UpgradeCheck::accepted;
}

}  // namespace zumavo_sdk
