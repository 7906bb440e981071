// An I/O thread may still be finishing some attempts' last handlers while the
// process ends (main returned right after a release). On Windows, Asio's
// answer to "does this thread run that context" is gone by then: its TLS slot
// is freed with its statics. The library's thread check must not stop the
// process for that. Here the check is made while the process ends, once the
// pool exists, on a thread that does not run the context: the program ends
// with 0, not with the check's abort.
#include "io/io_pool.hpp"

#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <cstdlib>

namespace {

boost::asio::io_context* unrun_context = nullptr;

void check_while_the_process_ends() {
    zumavo_sdk::expect_io_thread(unrun_context->get_executor());
    std::puts("the check let an ending process end");
}

}  // namespace

int main() {
    // Registered before the pool exists, so it runs after the pool's own.
    std::atexit(check_while_the_process_ends);
    unrun_context = new boost::asio::io_context;  // kept: it is used while the process ends
    static_cast<void>(zumavo_sdk::IoPool::instance());
    return 0;
}
