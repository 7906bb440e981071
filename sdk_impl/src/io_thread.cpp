#include "io_thread.hpp"

#include "forced_unwind.hpp"

namespace zumavo_sdk {

IoThread::~IoThread() {
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
        return;
    }
    join(std::chrono::milliseconds::zero());
}

boost::asio::io_context& IoThread::renew_context() {
    // Concurrency hint 1: only this thread runs the context, so Asio never wakes another to share the work.
    context_ = std::make_unique<boost::asio::io_context>(1);
    return *context_;
}

void IoThread::start(std::shared_ptr<void> owner) {
    {
        const std::lock_guard lock{mutex_};
        running_ = true;
    }
    try {
        thread_ = std::thread([this, owner = std::move(owner)]() mutable {
            id_ = std::this_thread::get_id();
            {
                // Also when a callback ends the thread by a forced unwind.
                struct RanOut {
                    IoThread& thread;
                    ~RanOut() { thread.ran_out(); }
                } ran_out{*this};
                run();
            }
            owner.reset();  // may destroy this object: nothing after it
        });
    } catch (...) {
        const std::lock_guard lock{mutex_};
        running_ = false;
        throw;
    }
}

void IoThread::ran_out() noexcept {
    id_ = std::thread::id{};
    {
        const std::lock_guard lock{mutex_};
        running_ = false;
    }
    ran_out_.notify_all();
}

void IoThread::run() {
    // A handler that throws ran out of memory; the connection carries on or
    // ends by its timers.
    while (!or_on_exception([this] { context_->run(); return true; }, [] { return false; })) {
    }
}

void IoThread::stop() noexcept { context_->stop(); }

void IoThread::join(std::chrono::milliseconds grace) noexcept {
    if (!thread_.joinable()) return;
    if (grace > std::chrono::milliseconds::zero()) {
        std::unique_lock lock{mutex_};
        ran_out_.wait_for(lock, grace, [this] { return !running_; });
    }
    context_->stop();
    thread_.join();
}

}  // namespace zumavo_sdk
