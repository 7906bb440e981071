#include "io/socket_transport.hpp"

#include "io/forced_unwind.hpp"

#if defined(__linux__)
#include "io/ready_set_transport.hpp"
#endif

#include <cstdlib>
#include <cstring>
#include <utility>

namespace zumavo_sdk {

namespace {

#if defined(__linux__)
// ZUMAVO_WS_SDK_READER=asio (read once) reads every socket through Asio's own
// operations, as every platform but Linux does: a diagnostic switch, and the
// way the tests run each reader over real sockets. Any other value, or none:
// the epoll reader.
bool asio_reader_asked() noexcept {
    const char* text = std::getenv("ZUMAVO_WS_SDK_READER");
    return text != nullptr && std::strcmp(text, "asio") == 0;
}
#endif

}  // namespace

std::unique_ptr<LinkTransport> socket_transport([[maybe_unused]] boost::asio::io_context& io,
                                                boost::asio::ip::tcp::socket socket) {
#if defined(__linux__)
    static const bool asio_reader = asio_reader_asked();
    // Out of descriptors or memory for the set: the socket stays Asio's, which reads it as well, only dearer.
    if (!asio_reader) {
        if (auto transport = or_on_exception([&] { return std::make_unique<ReadySetTransport>(io, socket); },
                                             [] { return std::unique_ptr<ReadySetTransport>{}; })) {
            return transport;
        }
    }
#endif
    return std::make_unique<StreamTransport<boost::asio::ip::tcp::socket>>(std::move(socket));
}

}  // namespace zumavo_sdk
