// Boost.Asio's compiled parts, for every target that links zumavo_asio.
//
// Where MinGW's POSIX threads are Asio's choice (BOOST_ASIO_HAS_PTHREADS, the
// top CMakeLists.txt), its Windows thread would still be compiled here and
// linked into every program beside the POSIX one, unused: its part is left
// out by its include guard, so that a program that holds both kinds shows a
// file that chose otherwise (tests/sdk_impl/one_asio_thread_kind.cmake).
#if defined(_WIN32) && defined(BOOST_ASIO_HAS_PTHREADS)
#define BOOST_ASIO_DETAIL_IMPL_WIN_THREAD_IPP
#endif
#include <boost/asio/impl/src.hpp>
