// One performer the web server relays to the browsers: its service user id
// and its avatar's rest skeleton. The server's performers are numbered by
// their place in its list (the performer index); the first is the page's
// "first performer".
#pragma once

#include "web/viewer_messages.hpp"

#include <cstdint>

namespace relay::web {

struct PerformerSeat {
    std::int64_t uid = 0;
    RestSkeleton rest{};
};

}  // namespace relay::web
