// The thread that runs a session's io_context, and that context.
#pragma once

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace zumavo_sdk {

class IoThread {
public:
    IoThread() = default;
    // Stops and joins a running thread. On the thread itself (its owner's last
    // reference went there) it detaches instead: the thread returns right after.
    ~IoThread();
    IoThread(const IoThread&) = delete;
    IoThread& operator=(const IoThread&) = delete;

    // A fresh context for the next run; only while no thread runs. Objects
    // bound to the previous one must be gone.
    boost::asio::io_context& renew_context();
    boost::asio::io_context& context() noexcept { return *context_; }

    // Starts a thread that runs the context until it runs out of work or is
    // stopped. The thread holds owner until then and drops it last of all, so
    // it never outlives what it uses. Throws std::system_error without a thread.
    void start(std::shared_ptr<void> owner);

    bool started() const noexcept { return thread_.joinable(); }
    bool on_this_thread() const noexcept { return id_.load() == std::this_thread::get_id(); }

    // The running handler finishes, then run() returns.
    void stop() noexcept;

    // Waits up to grace for run() to return by itself, then stops it and joins
    // the thread. Not from the thread itself.
    void join(std::chrono::milliseconds grace) noexcept;

private:
    // Not noexcept: a forced unwind (forced_unwind.hpp) must pass through.
    void run();
    void ran_out() noexcept;

    std::unique_ptr<boost::asio::io_context> context_;
    std::thread thread_;
    std::atomic<std::thread::id> id_{};

    std::mutex mutex_;
    std::condition_variable ran_out_;
    bool running_ = false;
};

}  // namespace zumavo_sdk
