// The service's answer to the opening handshake, read as the connection reads
// it (Beast's header parser with the handshake's own buffer and limits), then
// judged by the answer check with a fixed key. Any bytes: no crash, and
//  - the bytes after the header are handed on exactly as they came (they are
//    the start of the frame stream);
//  - an accepted answer is HTTP/1.1 with status 101 and the accept value of
//    the key, and names no extension or subprotocol (none was asked for).
//
// Input: the answer as the service would send it, header and any bytes after.
#include "fuzz_check.hpp"

#include "websocket/opening_handshake.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;

// The key of RFC 6455's example handshake and the accept value it gives.
constexpr std::string_view example_key = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr std::string_view example_accept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

// Whether a line of header names the field, in any letter case.
bool names_field(std::string_view line, std::string_view field) {
    if (line.size() <= field.size() || line[field.size()] != ':') return false;
    return std::equal(field.begin(), field.end(), line.begin(), [](char a, char b) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(a) == lower(b);
    });
}

// A synchronous stream that yields the input, as much as is asked for each read.
class InputStream {
public:
    using executor_type = net::any_io_executor;

    explicit InputStream(std::string_view input) : rest_(input) {}

    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& error) {
        if (rest_.empty()) {
            error = net::error::eof;
            return 0;
        }
        error = {};
        const std::size_t copied = net::buffer_copy(buffers, net::buffer(rest_.data(), rest_.size()));
        rest_.remove_prefix(copied);
        return copied;
    }

    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers) {
        boost::system::error_code error;
        const std::size_t copied = read_some(buffers, error);
        if (error) throw boost::system::system_error(error);
        return copied;
    }

private:
    std::string_view rest_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input{reinterpret_cast<const char*>(data), size};
    zumavo_sdk::OpeningHandshake handshake("localhost:7690", "/");
    InputStream stream(input);
    boost::system::error_code error;
    http::read_header(stream, handshake.buffer(), handshake.parser(), error);
    if (error) return 0;  // the connection gives up on the attempt

    // The connection's check, with its own random key: exercised, but only a
    // fixed key lets an answer be accepted.
    static_cast<void>(handshake.accepted());
    const bool accepted = zumavo_sdk::accepts_upgrade(handshake.parser().get().base(), example_key) ==
                          zumavo_sdk::UpgradeCheck::accepted;

    const std::size_t header_end = input.find("\r\n\r\n");
    fuzz::check(header_end != std::string_view::npos, "a complete header ends with an empty line");
    const std::string_view after_header = input.substr(header_end + 4);
    const auto leftover = handshake.leftover();
    const std::string_view leftover_text{reinterpret_cast<const char*>(leftover.data()), leftover.size()};
    fuzz::check(after_header.substr(0, leftover_text.size()) == leftover_text,
                "the bytes after the header are handed on as they came");

    if (accepted) {
        const std::string_view header = input.substr(0, header_end);
        const std::string_view status_line = header.substr(0, header.find("\r\n"));
        fuzz::check(status_line.find(" 101") != std::string_view::npos, "an accepted answer's status line says 101");
        fuzz::check(status_line.starts_with("HTTP/1.1 "), "an accepted answer is HTTP/1.1");
        fuzz::check(header.find(example_accept) != std::string_view::npos,
                    "an accepted answer carries the key's accept value");
        for (std::size_t at = 0; at < header.size();) {
            const std::size_t end = std::min(header.find("\r\n", at), header.size());
            const std::string_view line = header.substr(at, end - at);
            fuzz::check(!names_field(line, "sec-websocket-extensions"), "an accepted answer names no extension");
            fuzz::check(!names_field(line, "sec-websocket-protocol"), "an accepted answer names no subprotocol");
            at = end + 2;
        }
    }
    return 0;
}
