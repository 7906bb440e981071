// The live connections, so that a shutdown can reach every one of them.
// Used from one thread only: there is one for each of the service's threads.
#pragma once

#include <functional>
#include <memory>
#include <unordered_map>

namespace pose_service {

class Connection {
public:
    virtual ~Connection() = default;
    // Ends the connection politely (a going-away close frame where a
    // WebSocket is open).
    virtual void shut_down() = 0;
    // Ends it now: closes the socket.
    virtual void abort() = 0;
};

class ConnectionRegistry {
public:
    void add(const std::shared_ptr<Connection>& connection);
    // Called from the connection's destructor.
    void remove(const Connection* connection);

    void shut_down_all();
    void abort_all();

    bool empty() const { return connections_.empty(); }
    // Runs each time the last connection leaves.
    void on_empty(std::function<void()> callback) { on_empty_ = std::move(callback); }

private:
    template <class Action>
    void for_each_live(Action action);

    std::unordered_map<const Connection*, std::weak_ptr<Connection>> connections_;
    std::function<void()> on_empty_;
};

}  // namespace pose_service
