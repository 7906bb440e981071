// The WebSocket opening handshake done with Beast's HTTP layer rather than
// websocket::stream::handshake, so that the bytes the service sends right
// after its 101 answer — often in the same TCP segment — stay ours: they are
// the start of the frame stream, and Beast's handshake would keep them in the
// private read buffer of a websocket::stream we no longer read through.
#pragma once

#include "websocket/upgrade_check.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace zumavo_sdk {

// The state of one handshake: the request, the parser of the answer and the
// buffer the answer is read into. The caller writes request() and reads the
// answer's header with http::async_read_header(socket, buffer(), parser()).
class OpeningHandshake {
public:
    // A GET of target with Host host_header and a fresh random Sec-WebSocket-Key.
    OpeningHandshake(std::string_view host_header, std::string_view target);

    const boost::beast::http::request<boost::beast::http::empty_body>& request() const noexcept {
        return request_;
    }
    boost::beast::http::response_parser<boost::beast::http::empty_body>& parser() noexcept { return parser_; }
    boost::beast::flat_buffer& buffer() noexcept { return buffer_; }

    // Once the answer's header is read: whether the service switched to
    // WebSocket, or the first rule its answer breaks.
    UpgradeCheck accepted() const;

    // Once the answer's header is read: the bytes that came after it.
    std::span<const std::byte> leftover() const noexcept;

private:
    std::string key_;
    boost::beast::http::request<boost::beast::http::empty_body> request_;
    boost::beast::http::response_parser<boost::beast::http::empty_body> parser_;
    boost::beast::flat_buffer buffer_;
};

// Whether response accepts a WebSocket upgrade requested with key and no
// extension or subprotocol: HTTP/1.1, status 101, "Upgrade: websocket",
// "upgrade" among the Connection tokens, Sec-WebSocket-Accept =
// base64(SHA-1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11")), and neither
// Sec-WebSocket-Extensions nor Sec-WebSocket-Protocol. Otherwise the first of
// these the answer breaks.
UpgradeCheck accepts_upgrade(const boost::beast::http::response_header<>& response, std::string_view key);

}  // namespace zumavo_sdk
