// A recorded take played to the browsers (--take with --web): every frame at
// the time it arrived, over and over, until a stop request or the time limit.
#pragma once

#include "web/web_server.hpp"

#include <takes/replay_take.hpp>

#include <chrono>
#include <optional>

namespace relay {

// The exit status: 0.
int play_take(const takes::ReplayTake& take, web::WebServer& web, std::optional<std::chrono::seconds> limit);

}  // namespace relay
