/*
 * Turns blocking test scripts into asynchronous socket steps with a deadline. The constructor
 * binds and listens, then a thread accepts a client and hands the script a ScriptedConnection over
 * the same Io; each network step goes through Io::run, which throws on error or timeout. The
 * thread catches that exception as the text that result() returns after joining. Bytes read but
 * not yet consumed stay in Io::in, which the frame readers take from the front, so read_upgrade
 * has to come before them.
 */
#include "scripted_service.hpp"

#include <wire/frame_codec.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>

#include <cstring>
#include <stdexcept>

namespace test_support {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using error_code = boost::system::error_code;
using tcp = net::ip::tcp;

std::string server_frame(std::uint8_t op, std::string_view payload, bool fin) {
    std::string out;
    out.push_back(static_cast<char>((fin ? 0x80 : 0x00) | op));
    const std::uint64_t length = payload.size();
    if (length < 126) {
        out.push_back(static_cast<char>(length));
    } else {
        // Big-endian length after a marker byte: 300 bytes give 126, 0x01, 0x2C, while 65536 no
        // longer fits two bytes and takes 127 with eight.
        const int bytes = length <= 0xFFFF ? 2 : 8;
        out.push_back(static_cast<char>(bytes == 2 ? 126 : 127));
        for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(length >> (8 * i)));
    }
    out.append(payload);
    return out;
}

// The timestamp follows the sequence number, so sequence 5 carries 1005 ms; fields not set here
// stay zero.
std::string pose_payload(std::uint32_t sequence) {
    QuatMsg msg{};
    msg.timestamp_ms = 1000 + sequence;
    wire::set_frame_sequence(msg, sequence);
    wire::FrameBytes bytes{};
    wire::encode_frame(msg, bytes);
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Used by the service's thread once it has started. The context is declared first because the
// acceptor and socket are built on it and must be destroyed before it.
struct ScriptedConnection::Io {
    net::io_context io;
    tcp::acceptor acceptor{io};
    tcp::socket socket{io};
    beast::flat_buffer http_in;  // the upgrade request, read by Beast
    std::string in;              // then the client's frames

    // Runs one asynchronous step to its end or its time limit.
    template <typename Start>
    std::size_t run(const char* what, Start start) {
        bool done = false;
        error_code result;
        std::size_t bytes = 0;
        // The count defaults to 0 because accepting reports only an error code. The handler refers
        // to locals of run, so run must not return while the operation is still pending.
        start([&](const error_code& ec, std::size_t n = 0) {
            done = true;
            result = ec;
            bytes = n;
        });
        // A context that ran out of work stays stopped; without the restart the second step would
        // return at once and look like a timeout.
        io.restart();
        io.run_for(ScriptedConnection::step_timeout);
        if (!done) {
            // Closing cancels the pending operation, and the second run delivers its aborted
            // completion while the locals it writes to still exist. The socket is gone afterwards,
            // so a timeout ends the script's connection.
            error_code ignored;
            socket.close(ignored);
            acceptor.close(ignored);
            io.restart();
            io.run();
            throw std::runtime_error(std::string(what) + ": timed out");
        }
        if (result) throw std::runtime_error(std::string(what) + ": " + result.message());
        return bytes;
    }
};

struct ScriptedService::State {
    ScriptedConnection::Io io;
    Script script;
};

ScriptedService::ScriptedService(Script script) : state_(std::make_unique<State>()) {
    state_->script = std::move(script);
    auto& io = state_->io;
    // Port 0 lets the system choose, and the real number is read back after binding. Listening
    // before the thread starts means a client can connect as soon as the constructor returns.
    const tcp::endpoint loopback{net::ip::make_address("127.0.0.1"), 0};
    io.acceptor.open(loopback.protocol());
    io.acceptor.bind(loopback);
    io.acceptor.listen(1);
    port_ = io.acceptor.local_endpoint().port();
    thread_ = std::thread([this] {
        try {
            auto& conn_io = state_->io;
            conn_io.run("accept", [&](auto handler) {
                conn_io.acceptor.async_accept(conn_io.socket, [handler](const error_code& ec) mutable { handler(ec); });
            });
            ScriptedConnection connection{conn_io};
            state_->script(connection);
        } catch (const std::exception& e) {
            failure_ = e.what();
        }
        // Reached after success and failure alike, so the client sees the connection end even when
        // a step threw.
        error_code ignored;
        state_->io.socket.close(ignored);
        state_->io.acceptor.close(ignored);
    });
}

// Joins before the members go, since the thread uses state_ and failure_.
ScriptedService::~ScriptedService() { result(); }

// The join makes reading failure_ free of a race with the thread; joined_ lets a test call this
// and the destructor call it again.
std::string ScriptedService::result() {
    if (!joined_) {
        thread_.join();
        joined_ = true;
    }
    return failure_;
}

ScriptedConnection::UpgradeRequest ScriptedConnection::read_upgrade() {
    http::request_parser<http::empty_body> parser;
    io_.run("read upgrade request", [&](auto handler) { http::async_read(io_.socket, io_.http_in, parser, handler); });
    // Beast may read past the request's headers; what is left over is the start of the client's
    // frames and would be lost if it stayed in http_in.
    io_.in = beast::buffers_to_string(io_.http_in.data());
    const auto& request = parser.get();
    UpgradeRequest out;
    out.target = std::string{request.target()};
    out.host = std::string{request[http::field::host]};
    out.user_agent = std::string{request[http::field::user_agent]};
    out.key = std::string{request[http::field::sec_websocket_key]};
    out.version = std::string{request[http::field::sec_websocket_version]};
    out.upgrade = std::string{request[http::field::upgrade]};
    out.connection = std::string{request[http::field::connection]};
    // Beast's own helper for the accept value; the client computes it on its side.
    beast::websocket::detail::sec_ws_accept_type accept;
    beast::websocket::detail::make_sec_ws_accept(accept, out.key);
    out.accepting_answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Accept: " +
                           std::string{accept.data(), accept.size()} + "\r\n\r\n";
    return out;
}

void ScriptedConnection::write(std::string_view bytes) {
    // The view is not copied, which is enough because run returns only after the whole write has
    // completed or failed.
    io_.run("write", [&](auto handler) { net::async_write(io_.socket, net::buffer(bytes), handler); });
}

void ScriptedConnection::pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

void ScriptedConnection::read_at_least(std::size_t count) {
    if (io_.in.size() >= count) return;
    // Only the shortfall is requested, but a read may bring more; the surplus stays in Io::in for
    // the next take.
    const std::size_t missing = count - io_.in.size();
    io_.run("read", [&](auto handler) {
        net::async_read(io_.socket, net::dynamic_buffer(io_.in), net::transfer_at_least(missing), handler);
    });
}

std::string ScriptedConnection::take(std::size_t count) {
    read_at_least(count);
    std::string out = io_.in.substr(0, count);
    io_.in.erase(0, count);
    return out;
}

// The library's clock pings (a masked ping of 8 bytes, its send time) go out
// whatever the script does; a scripted service reads past them, as one that
// ignores pings would, and sees the frames the script is about.
ClientFrame ScriptedConnection::read_frame() {
    for (;;) {
        ClientFrame frame = read_any_frame();
        if (frame.opcode != opcode::ping || frame.payload.size() != clock_ping_payload_size) return frame;
    }
}

void ScriptedConnection::drop_clock_pings() {
    // 14 bytes: two of header, four of mask key, eight of payload. The header must be 0x89 0x88, a
    // final ping that is masked and 8 bytes long; an incomplete one is left in place.
    constexpr std::size_t size = 2 + 4 + clock_ping_payload_size;
    while (io_.in.size() >= size && static_cast<std::uint8_t>(io_.in[0]) == (0x80 | opcode::ping) &&
           static_cast<std::uint8_t>(io_.in[1]) == (0x80 | clock_ping_payload_size)) {
        io_.in.erase(0, size);
    }
}

// Takes the parts in wire order, each take waiting for the bytes it needs. A second byte of 0xFE
// means masked with a two-byte length, so 0x01 0x2C after it gives 300; the key follows the
// length, and payload byte i is XORed with key byte i % 4.
ClientFrame ScriptedConnection::read_any_frame() {
    ClientFrame frame;
    const std::string head = take(2);
    const auto first = static_cast<std::uint8_t>(head[0]);
    const auto second = static_cast<std::uint8_t>(head[1]);
    frame.fin = (first & 0x80) != 0;
    frame.opcode = first & 0x0F;
    frame.masked = (second & 0x80) != 0;
    std::uint64_t length = second & 0x7F;
    if (length >= 126) {
        const std::string extended = take(length == 126 ? 2 : 8);
        length = 0;
        for (const char c : extended) length = (length << 8) | static_cast<std::uint8_t>(c);
    }
    if (frame.masked) {
        const std::string key = take(4);
        for (std::size_t i = 0; i < 4; ++i) frame.key[i] = static_cast<std::uint8_t>(key[i]);
    }
    frame.payload = take(static_cast<std::size_t>(length));
    if (frame.masked) {
        for (std::size_t i = 0; i < frame.payload.size(); ++i) {
            frame.payload[i] = static_cast<char>(static_cast<std::uint8_t>(frame.payload[i]) ^ frame.key[i % 4]);
        }
    }
    return frame;
}

void ScriptedConnection::expect_end_of_stream() {
    error_code end;
    do {
        drop_clock_pings();
        if (io_.in.size() > 0) throw std::runtime_error("client sent bytes before ending the connection");
        io_.run("wait for end of stream", [&](auto handler) {
            // The error goes to end and run is told the step succeeded, because here the end of
            // the stream is the wanted outcome and must not throw. A timeout still throws from
            // run.
            net::async_read(io_.socket, net::dynamic_buffer(io_.in), net::transfer_at_least(1),
                            [&end, handler](const error_code& ec, std::size_t n) mutable {
                                end = ec;
                                handler(error_code{}, n);
                            });
        });
    } while (!end);
    // The last read can bring bytes together with the end, so the leftover check is repeated after
    // the loop.
    drop_clock_pings();
    if (io_.in.size() > 0) throw std::runtime_error("client sent bytes before ending the connection");
    // A reset counts as an end too: TCP may report one instead of an orderly close, for instance
    // when the client closes with data unread.
    if (end != net::error::eof && end != net::error::connection_reset) {
        throw std::runtime_error("connection did not end: " + end.message());
    }
}

}  // namespace test_support
