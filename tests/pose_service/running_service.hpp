// The pose_service tests' names for the shared launcher in tests/support.
#pragma once

#include <pose_service_process.hpp>

#include <chrono>
#include <string>

namespace pose_service_test {

using namespace std::chrono_literals;

using RunningService = test_support::PoseService;
using test_support::count_of;
using test_support::listening_port;

inline std::string service_program() { return test_support::pose_service_program(); }

}  // namespace pose_service_test
