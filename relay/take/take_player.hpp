// Recorded takes played to the browsers (--take with --web): every frame of
// each take to its performer's seat at the time it arrived, the takes of one
// run on their common clock, over and over, until a stop request or the
// time limit.
#pragma once

#include "web/web_server.hpp"

#include <takes/replay_take.hpp>

#include <chrono>
#include <optional>
#include <vector>

namespace relay {

// takes[p]: the take of the server's performer p. The exit status: 0.
int play_takes(const std::vector<takes::ReplayTake>& takes, web::WebServer& web,
               std::optional<std::chrono::seconds> limit);

}  // namespace relay
