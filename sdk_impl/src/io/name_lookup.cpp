#include "io/name_lookup.hpp"

#include "io/io_pool.hpp"
#include "io/timeouts.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace zumavo_sdk {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

struct Request {
    std::string host;
    std::string port;
    net::any_io_executor executor;
    LookupDone done;
};

class LookupThread {
public:
    void add(Request request) {
        const std::lock_guard lock{mutex_};
        waiting_.push_back(std::move(request));
        if (running_) return arrived_.notify_one();
        try {
            std::thread{[this] { run(); }}.detach();  // it only returns from run() once it ran out
        } catch (...) {
            waiting_.pop_back();
            throw;
        }
        running_ = true;
    }

private:
    void run() {
        name_this_thread("zumavo_ws_dns");
        // A resolver used only for its blocking lookup: nothing runs this context.
        net::io_context unused;
        tcp::resolver resolver{unused};
        std::unique_lock lock{mutex_};
        // Lingers a moment when idle: a program that opens many handles in a row gets one thread, not one each.
        while (arrived_.wait_for(lock, library_timeouts.lookup_linger, [&] { return !waiting_.empty(); })) {
            Request request = std::move(waiting_.front());
            waiting_.pop_front();
            lock.unlock();
            try {
                boost::system::error_code error;
                auto results = resolver.resolve(request.host, request.port, error);
                net::post(request.executor, [done = std::move(request.done), error, results = std::move(results)] {
                    done(error, results);
                });
            } catch (...) {
                // Out of memory: no answer; the opening's deadline reports the attempt.
            }
            lock.lock();
        }
        running_ = false;
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Request> waiting_;
    bool running_ = false;
};

LookupThread& lookup_thread() {
    static LookupThread* const thread = new LookupThread;  // never destroyed, like the I/O pool
    return *thread;
}

}  // namespace

void look_up(std::string host, std::string port, net::any_io_executor executor, LookupDone done) {
    lookup_thread().add({std::move(host), std::move(port), std::move(executor), std::move(done)});
}

}  // namespace zumavo_sdk
