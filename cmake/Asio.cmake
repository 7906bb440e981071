# zumavo_asio: what code that uses Boost.Asio and Beast links to: Boost's
# headers, threads and, on Windows, Winsock. A target of our own, so that
# Boost::headers, which a project that pulls this tree in may share, stays as
# Boost made it.
add_library(zumavo_asio INTERFACE)
target_link_libraries(zumavo_asio INTERFACE Boost::headers Threads::Threads)
if(WIN32)
  target_link_libraries(zumavo_asio INTERFACE ws2_32 mswsock)
endif()
