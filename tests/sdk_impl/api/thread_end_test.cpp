// A callback that ends the I/O thread with pthread_exit, as a Python
// interpreter does to threads that call into it while it finalises. glibc
// unwinds the thread with an exception that every catch-all on the way must
// let through; one that swallows it aborts the process ("FATAL: exception
// not rethrown"). Linux only: elsewhere threads do not end that way.
#if defined(__linux__)

#include <callback_recorder.hpp>
#include <eventually.hpp>
#include <pose_service_process.hpp>

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::CallbackRecorder;
using test_support::make_handle;
using test_support::open_local;
using test_support::PoseService;

std::atomic<int> exits{0};

void exit_thread(void*) {
    ++exits;
    pthread_exit(nullptr);
}

void exit_thread_on_pose(const QuatMsg*, void* user) { exit_thread(user); }

struct ThreadEndCase {
    const char* name;
    std::vector<std::string> service_options;
    bool pose_callback;  // otherwise the close callback ends the thread
};

void PrintTo(const ThreadEndCase& c, std::ostream* out) { *out << c.name; }

class ThreadEndedInACallback : public ::testing::TestWithParam<ThreadEndCase> {};

// The process lives on, close returns within its bound, and the handle opens
// again with a thread of its own.
TEST_P(ThreadEndedInACallback, LeavesTheHandleUsable) {
    const ThreadEndCase& c = GetParam();
    PoseService service{c.service_options};
    CallbackRecorder recorder;  // for the second open; outlives the handle
    auto handle = make_handle(true);
    exits = 0;
    if (c.pose_callback) {
        zumavo_ws_sdk_set_pose_msg_callback(handle.get(), nullptr, exit_thread_on_pose);
    } else {
        zumavo_ws_sdk_set_exception_close_callback(handle.get(), nullptr, exit_thread);
    }
    ASSERT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);
    ASSERT_TRUE(test_support::eventually([] { return exits != 0; }, 10s));
    const auto before_close = std::chrono::steady_clock::now();
    EXPECT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - before_close, 2s);
    EXPECT_EQ(exits, 1);

    recorder.attach(handle.get());
    ASSERT_EQ(open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);
    EXPECT_TRUE(recorder.wait_for_frames(3, 10s));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThreadEndedInACallback,
    ::testing::Values(ThreadEndCase{"pose_callback", {"--rate", "200"}, true},
                      ThreadEndCase{"close_callback", {"--rate", "200", "--frames", "3", "--end", "drop"}, false}),
    [](const auto& case_info) { return std::string{case_info.param.name}; });

}  // namespace

#endif
