// Name lookups for every attempt of the process, on one thread of the
// library's. An Asio resolver runs its lookups on a thread of its context,
// which would be one more thread per I/O thread; this one serves them all,
// started by the first lookup and ended a moment after the last
// (Timeouts::lookup_linger). A lookup cannot be
// interrupted: a caller that gives up drops the answer when it comes.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <functional>
#include <string>

namespace zumavo_sdk {

using LookupDone = std::function<void(const boost::system::error_code&,
                                      const boost::asio::ip::tcp::resolver::results_type&)>;

// Looks up host and port (getaddrinfo) and runs done on executor with the
// addresses or the error. Throws std::system_error when the lookup thread
// cannot start.
void look_up(std::string host, std::string port, boost::asio::any_io_executor executor, LookupDone done);

}  // namespace zumavo_sdk
