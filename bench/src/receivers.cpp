/*
 * Opens loopback connections to a sender, as a plain TCP socket or through the client library, and
 * reports a failed connection by its return value.
 */
#include "receivers.hpp"

#include <wire/protocol.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bench {

int connect_loopback(std::uint16_t port, std::string& error) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // errno is read before close(), which may overwrite it.
        error = std::string("connect: ") + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string bench_request_target() { return wire::make_request_target("zumavo_bench", 0); }

LibraryConnection::LibraryConnection()
    : handle_(zumavo_ws_sdk_new(COORDINATE_SPACE_SERVICE, false)) {}

LibraryConnection::~LibraryConnection() { release(); }

int LibraryConnection::open(std::uint16_t port, PoseMsgFn callback, void* user) {
    if (handle_ == nullptr) return ZUMAVO_WS_SDK_E_INTERNAL;
    // The callback goes in before the connection opens, so that it is in place for the first
    // frame.
    const int status = zumavo_ws_sdk_set_pose_msg_callback(handle_, user, callback);
    if (status != ZUMAVO_WS_SDK_OK) return status;
    constexpr char app_name[] = "zumavo_bench";
    // sizeof counts the terminating null, so the length passed is 13 - 1 = 12.
    return zumavo_ws_sdk_open_with_host(handle_, "127.0.0.1", port, app_name,
                                        sizeof app_name - 1, 0);
}

void LibraryConnection::release() noexcept {
    // Clearing the handle keeps the destructor from releasing it a second time after an explicit
    // release(); a later open() then returns ZUMAVO_WS_SDK_E_INTERNAL.
    zumavo_ws_sdk_release(handle_);
    handle_ = nullptr;
}

}  // namespace bench
