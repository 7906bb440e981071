/*
 * Builds the client's WebSocket upgrade request and decides whether the HTTP answer accepts it.
 * One object holds the key, request, read buffer and parser of a single attempt: the caller writes
 * the request, reads the answer's header into the buffer and parser, then asks accepted() and
 * takes leftover().
 */
#include "opening_handshake.hpp"

#include "websocket_key.hpp"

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

// The key is kept because the answer is checked against it. 11 means HTTP/1.1.
OpeningHandshake::OpeningHandshake(std::string_view host_header, std::string_view target)
    : key_(make_websocket_key()), request_(http::verb::get, target, 11), buffer_(response_buffer_limit) {
    request_.set(http::field::host, host_header);
    request_.set(http::field::upgrade, "websocket");
    request_.set(http::field::connection, "Upgrade");
    request_.set(http::field::sec_websocket_key, key_);
    request_.set(http::field::sec_websocket_version, "13");
    request_.set(http::field::user_agent, "zumavo_ws_sdk");
    parser_.header_limit(response_header_limit);
}

bool OpeningHandshake::accepted() const {
    // An incomplete header counts as not accepted.
    return parser_.is_header_done() && accepts_upgrade(parser_.get().base(), key_);
}

std::span<const std::byte> OpeningHandshake::leftover() const noexcept {
    // The parser has consumed the header, so what remains follows it. The span views buffer_ and
    // is valid only while that is unchanged.
    const auto data = buffer_.cdata();
    return {static_cast<const std::byte*>(data.data()), data.size()};
}

bool accepts_upgrade(const http::response_header<>& response, std::string_view key) {
    if (response.result() != http::status::switching_protocols) return false;
    if (!beast::iequals(response[http::field::upgrade], "websocket")) return false;
    // Connection may list several tokens, so "keep-alive, Upgrade" passes too.
    if (!http::token_list{response[http::field::connection]}.exists("upgrade")) return false;
    const auto expected = websocket_accept_for(key);
    // Compared exactly, since base64 is case-sensitive. A missing header reads as empty and does
    // not match.
    return expected && response[http::field::sec_websocket_accept] == *expected;
}

}  // namespace zumavo_sdk
