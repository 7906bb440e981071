// The senders' side of the WebSocket upgrade, answered with Beast on a
// duplicate of the descriptor, so that the original stays the sender's for
// its raw writes.
#pragma once

#include <string>

namespace bench {

// Reads the upgrade request on fd and answers it within 5 s. Returns "" once
// answered, or why not. Asio leaves the socket non-blocking.
std::string answer_upgrade(int fd);

}  // namespace bench
