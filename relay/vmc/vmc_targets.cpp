/*
 * Turns the address texts into UDP endpoints and sends each datagram to all of them in turn. The
 * constructor resolves the whole list before it opens a socket, so a bad address throws with none
 * open. Sockets are made on demand, one per address family, and shared by the targets of that
 * family. All calls here are synchronous, so io_ is never run.
 */
#include "vmc/vmc_targets.hpp"

#include <boost/asio/buffer.hpp>

#include <charconv>
#include <stdexcept>

namespace relay {

namespace net = boost::asio;
using udp = net::ip::udp;

udp::endpoint resolve_vmc_address(net::io_context& io, const std::string& text) {
    const auto bad = [&](const std::string& why) {
        return std::runtime_error("bad --vmc address '" + text + "': " + why);
    };
    // The last colon splits the text, so "[::1]:9000" gives host "[::1]" and port "9000".
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) throw bad("expected HOST:PORT");
    std::string host = text.substr(0, colon);
    const std::string port_text = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) throw bad("no host");
    unsigned port = 0;
    const char* end = port_text.data() + port_text.size();
    const auto [stop, ec] = std::from_chars(port_text.data(), end, port);
    // The stop check refuses trailing characters: "90x" parses as 90 but stops before the end.
    if (port_text.empty() || ec != std::errc{} || stop != end || port < 1 || port > 65535) {
        throw bad("the port must be a number from 1 to 65535");
    }
    udp::resolver resolver(io);
    boost::system::error_code error;
    const auto results = resolver.resolve(host, port_text, udp::resolver::numeric_service, error);
    if (error || results.empty()) {
        throw bad("cannot resolve " + host + (error ? ": " + error.message() : std::string{}));
    }
    return results.begin()->endpoint();
}

VmcTargets::VmcTargets(const std::vector<std::string>& addresses) {
    std::vector<udp::endpoint> endpoints;
    for (const auto& address : addresses) endpoints.push_back(resolve_vmc_address(io_, address));
    for (const auto& endpoint : endpoints) {
        auto& socket = endpoint.address().is_v4() ? v4_ : v6_;
        if (!socket) {
            socket.emplace(io_);
            boost::system::error_code ec;
            socket->open(endpoint.protocol(), ec);
            if (ec) throw std::runtime_error("cannot open a UDP socket: " + ec.message());
        }
        // The pointer stays good because the optional is a member, filled once, and the io_context
        // member keeps this object from being copied or moved.
        targets_.push_back({endpoint, &*socket});
    }
}

void VmcTargets::send(std::span<const std::byte> datagram) noexcept {
    for (const Target& target : targets_) {
        boost::system::error_code ec;
        target.socket->send_to(net::buffer(datagram.data(), datagram.size()), target.endpoint, 0, ec);
        if (ec) ++failed_;
    }
}

}  // namespace relay
