/*
 * Lists connections by raw address beside a weak reference, so that being listed keeps none alive;
 * both shutdown calls act on strong copies.
 */
#include "connection_registry.hpp"

#include <vector>

namespace pose_service {

void ConnectionRegistry::add(const std::shared_ptr<Connection>& connection) {
    connections_[connection.get()] = connection;
}

void ConnectionRegistry::remove(const Connection* connection) {
    // The erase count matters: removing an address that was not listed must not run on_empty_
    // again.
    if (connections_.erase(connection) > 0 && connections_.empty() && on_empty_) on_empty_();
}

template <class Action>
void ConnectionRegistry::for_each_live(Action action) {
    // Hold every connection while acting, so none leaves the map under the loop.
    std::vector<std::shared_ptr<Connection>> live;
    live.reserve(connections_.size());
    for (const auto& [raw, weak] : connections_) {
        // A connection already being destroyed fails to lock and is skipped.
        if (auto connection = weak.lock()) live.push_back(std::move(connection));
    }
    for (const auto& connection : live) action(*connection);
}

void ConnectionRegistry::shut_down_all() {
    for_each_live([](Connection& c) { c.shut_down(); });
}

void ConnectionRegistry::abort_all() {
    for_each_live([](Connection& c) { c.abort(); });
}

}  // namespace pose_service
