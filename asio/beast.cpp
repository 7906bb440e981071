// Boost.Beast's compiled parts, for every target that links zumavo_asio.
#include <boost/beast/src.hpp>
