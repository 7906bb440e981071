#include "service_threads.hpp"

#include <thread>

namespace pose_service {

ServiceThreads::ServiceThreads() {
#ifndef _WIN32
    own_front_.emplace(1);
#endif
}

void ServiceThreads::run() {
    std::thread front_thread;
    if (own_front_) front_thread = std::thread([this] { own_front_->run(); });
    streams_.run();
    if (front_thread.joinable()) front_thread.join();
    // A connection handed over as the front thread stopped: closed now.
    streams_.restart();
    streams_.run();
}

}  // namespace pose_service
