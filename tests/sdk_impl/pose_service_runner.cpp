#include "pose_service_runner.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace test_support {
namespace {

std::vector<std::string> service_arguments(const std::vector<std::string>& args) {
    // The time limit ends a service that a crashed test left behind.
    std::vector<std::string> all{"pose_service", "--host", "127.0.0.1", "--port", "0",
                                 "--max-seconds", "60"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

}  // namespace

PoseService::PoseService(const std::vector<std::string>& args)
    : process_(bin_dir() + "/pose_service", service_arguments(args)) {
    const auto line = process_.read_line(10s);
    const std::string prefix = "pose_service listening on 127.0.0.1:";
    if (!line || !line->starts_with(prefix)) {
        throw std::runtime_error("pose_service did not report its port; got: " +
                                 line.value_or("(nothing)"));
    }
    port_ = static_cast<std::uint16_t>(std::stoul(line->substr(prefix.size())));
}

std::string PoseService::stop_and_log() {
    process_.stop(SIGTERM);
    return process_.err();
}

std::uint16_t refused_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

std::size_t count_of(const std::string& log, const std::string& text) {
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) {
        ++count;
    }
    return count;
}

}  // namespace test_support
