// Frames in steady state cost no heap allocation on the library's I/O thread.
// This program replaces the global allocation functions, so the library's
// allocations come through here too; it runs alone in its own executable.
#include <callback_recorder.hpp>
#include <pose_service_process.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace {

// The replaced operator new counts an allocation when the flag of the calling thread is set, and
// the pose callback sets it on the thread that runs it, so the test thread's own allocations stay
// out. The callback copies the running count at a warm frame and again at an end frame, then
// raises a flag the test thread polls. Comparing the two copies leaves out what connecting and the
// first frames cost.
thread_local bool counting_thread = false;  // set on the I/O thread by the first frame
std::atomic<std::uint64_t> io_thread_allocations{0};

void* allocate(std::size_t size) {
    if (counting_thread) io_thread_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like exhausted memory here; asking for one byte
    // keeps operator new's promise of a non-null pointer.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc{};
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// Memory from the replaced operator new comes from malloc, so each replaced delete has to hand it
// to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace std::chrono_literals;

struct FrameCounter {
    std::atomic<std::uint64_t> frames{0};
    std::atomic<std::uint64_t> allocations_at_warm{0};
    std::atomic<std::uint64_t> allocations_at_end{0};
    std::atomic<bool> done{false};
    // Plain integers are enough: both are set before the callback is registered and only read
    // after that.
    std::uint64_t warm_frame = 0;
    std::uint64_t end_frame = 0;

    static void on_pose(const QuatMsg*, void* user) {
        auto* self = static_cast<FrameCounter*>(user);
        counting_thread = true;
        const std::uint64_t n = ++self->frames;
        if (n == self->warm_frame) self->allocations_at_warm = io_thread_allocations.load();
        if (n == self->end_frame) {
            self->allocations_at_end = io_thread_allocations.load();
            // Set after allocations_at_end, so a test thread that sees done also sees the final
            // count.
            self->done = true;
        }
    }
};

TEST(SteadyState, NoAllocationPerFrame) {
    test_support::PoseService service{{"--rate", "2000"}};
    // Declared before the handle and so destroyed after it: the callback's user pointer outlives
    // the handle even when an assertion returns early.
    FrameCounter counter;
    counter.warm_frame = 100;
    counter.end_frame = 1100;
    auto handle = test_support::make_handle(false);
    zumavo_ws_sdk_set_pose_msg_callback(handle.get(), &counter, FrameCounter::on_pose);
    ASSERT_EQ(test_support::open_local(handle.get(), service.port()), ZUMAVO_WS_SDK_OK);

    // 1100 frames at 2000 a second take about 0.55 s; the rest of the 20 s is for a slow machine.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!counter.done && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(counter.done) << "only " << counter.frames << " frames arrived";
    EXPECT_EQ(counter.allocations_at_end - counter.allocations_at_warm, 0u)
        << "allocations on the I/O thread over 1000 frames";
    EXPECT_EQ(zumavo_ws_sdk_close(handle.get()), ZUMAVO_WS_SDK_OK);
}

}  // namespace
