#include "io/socket_transport.hpp"

#include "io/forced_unwind.hpp"

#if defined(__linux__)
#include "io/ready_set_transport.hpp"
#endif

#include <utility>

namespace zumavo_sdk {

std::unique_ptr<LinkTransport> socket_transport([[maybe_unused]] boost::asio::io_context& io,
                                                boost::asio::ip::tcp::socket socket) {
#if defined(__linux__)
    // Out of descriptors or memory for the set: the socket stays Asio's, which reads it as well, only dearer.
    if (auto transport = or_on_exception([&] { return std::make_unique<ReadySetTransport>(io, socket); },
                                         [] { return std::unique_ptr<ReadySetTransport>{}; })) {
        return transport;
    }
#endif
    return std::make_unique<StreamTransport<boost::asio::ip::tcp::socket>>(std::move(socket));
}

}  // namespace zumavo_sdk
