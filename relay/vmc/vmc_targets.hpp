// The VMC receivers: each --vmc HOST:PORT resolved once, at the start, and a
// UDP socket per address family that sends each frame's datagrams to all.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace relay {

// "HOST:PORT", "[IPv6]:PORT"; the port 1 to 65535. Throws std::runtime_error
// saying what is wrong, for a malformed text or a host that does not resolve.
boost::asio::ip::udp::endpoint resolve_vmc_address(boost::asio::io_context& io, const std::string& text);

class VmcTargets {
public:
    // Resolves every address; throws std::runtime_error naming the bad one.
    explicit VmcTargets(const std::vector<std::string>& addresses);

    bool empty() const noexcept { return targets_.empty(); }

    // Sends one datagram to every receiver. A receiver that is not there
    // (ICMP unreachable) or a full buffer drops the datagram, as UDP does; no
    // allocation, never throws.
    void send(std::span<const std::byte> datagram) noexcept;

    // Datagrams that could not be handed to the system.
    std::uint64_t failed_sends() const noexcept { return failed_; }

private:
    struct Target {
        boost::asio::ip::udp::endpoint endpoint;
        boost::asio::ip::udp::socket* socket;
    };
    boost::asio::io_context io_;
    std::optional<boost::asio::ip::udp::socket> v4_;
    std::optional<boost::asio::ip::udp::socket> v6_;
    std::vector<Target> targets_;
    std::uint64_t failed_ = 0;
};

}  // namespace relay
