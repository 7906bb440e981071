// The receiving sides the benchmark compares, each connected to a FrameSender
// on 127.0.0.1: raw TCP, a bare Beast read loop (blocking, and asynchronous
// like the library's own), and the service client library.
#pragma once

#include <zumavo_ws_sdk.h>

#include <cstdint>
#include <string>

namespace bench {

// A blocking TCP connection to 127.0.0.1:port; -1 and a reason on failure.
int connect_loopback(std::uint16_t port, std::string& error);

// The request target every WebSocket receiver asks for.
std::string bench_request_target();

// One library handle opened on 127.0.0.1:port with a pose callback; released
// (connection dropped, I/O thread joined) on destruction. Open it from a
// thread pinned to the receiver core: the I/O thread inherits the affinity.
class LibraryConnection {
public:
    LibraryConnection();
    ~LibraryConnection();
    LibraryConnection(const LibraryConnection&) = delete;
    LibraryConnection& operator=(const LibraryConnection&) = delete;

    // A library status; 0 when connected.
    int open(std::uint16_t port, PoseMsgFn callback, void* user);
    void release() noexcept;

private:
    void* handle_ = nullptr;
};

}  // namespace bench
