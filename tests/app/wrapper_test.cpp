// The wrapper's contracts, against the library's double.
#include <zumavo/zumavo_ws_sdk.hpp>
#include <zumavo_double.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Vec3f is a C record in the global namespace; compare it where ADL finds it.
static bool operator==(const Vec3f& a, const Vec3f& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

namespace {

using zumavo::PointList;
using zumavo::ZumavoWsSdk;

// Point i is (base + i, base, -base), so points(3, 10) gives (10, 10, -10), (11, 10, -10), (12,
// 10, -10). Lists built from different bases differ in their first point already, so a swapped
// list shows up in a comparison.
PointList points(int count, float base) {
    PointList list;
    for (int i = 0; i < count; ++i) list.push_back({base + static_cast<float>(i), base, -base});
    return list;
}

// Works on a snapshot of the double's call log, whose entries may carry arguments after the name.
// Matching by prefix lets "release" count both a plain entry and "release null"; a short prefix
// also takes in longer names that begin with it.
long count_calls(const std::string& prefix) {
    const auto calls = zumavo_double::calls();
    return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(prefix); });
}

// The double's log and settings are shared by the whole process. Resetting on both sides of a test
// keeps a configured result or a null handle from reaching the next one.
class Wrapper : public ::testing::Test {
protected:
    void SetUp() override { zumavo_double::reset(); }
    void TearDown() override { zumavo_double::reset(); }
};

// ---------------------------------------------------------------------------
// calculate_foot_vertex

struct FootLists {
    // The left foot has three points per list and the right foot two, so an argument order by foot
    // cannot be mistaken for one by kind. The two lists of one foot must stay equal in length.
    PointList left_first = points(3, 1), left_second = points(3, 10);
    PointList right_first = points(2, 20), right_second = points(2, 30);
    // 24 joints is the length the wrapper accepts; the table below tries 23 and 25. The vertices
    // start out empty, which asks the library to fill them in.
    PointList joints = points(24, 100);
    PointList vertices;
};

struct BadListsCase {
    const char* name;
    // Applied to an otherwise valid FootLists, so that a single list is at fault in each row. A
    // plain function pointer suffices because the lambdas in the table capture nothing.
    void (*spoil)(FootLists&);
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
// instead of the raw bytes of the struct.
void PrintTo(const BadListsCase& c, std::ostream* os) { *os << c.name; }

class WrapperBadLists : public Wrapper, public ::testing::WithParamInterface<BadListsCase> {};

TEST_P(WrapperBadLists, ReturnsMinusOneWithoutCallingTheLibrary) {
    FootLists lists;
    GetParam().spoil(lists);
    // Copied after the spoiling, so that the rows with 1, 11 or 13 vertices also check that a
    // rejected list comes back unchanged.
    const PointList vertices_before = lists.vertices;
    ZumavoWsSdk sdk(COORDINATE_SPACE_SERVICE, true);
    EXPECT_EQ(sdk.calculate_foot_vertex(lists.left_first, lists.left_second, lists.right_first,
                                        lists.right_second, lists.joints, "-xy-z", lists.vertices),
              -1);
    // The constructor has already logged calls of its own, so the check counts one kind of call
    // rather than expecting an empty log.
    EXPECT_EQ(count_calls("calculate_foot_vertex"), 0);
    EXPECT_EQ(lists.vertices, vertices_before);
}

// The rows sit next to the accepted sizes: one joint too few and one too many, then a foot whose
// two lists differ (3 and 2 on the left; 3 and 2 on the right, after a push), then vertices that
// are neither empty nor exactly twelve.
INSTANTIATE_TEST_SUITE_P(
    Client, WrapperBadLists,
    ::testing::Values(BadListsCase{"joints_23", [](FootLists& l) { l.joints.pop_back(); }},
                      BadListsCase{"joints_25", [](FootLists& l) { l.joints.push_back({}); }},
                      BadListsCase{"left_3_and_2", [](FootLists& l) { l.left_second.pop_back(); }},
                      BadListsCase{"right_unequal", [](FootLists& l) { l.right_first.push_back({}); }},
                      BadListsCase{"vertices_1", [](FootLists& l) { l.vertices = points(1, 5); }},
                      BadListsCase{"vertices_11", [](FootLists& l) { l.vertices = points(11, 5); }},
                      BadListsCase{"vertices_13", [](FootLists& l) { l.vertices = points(13, 5); }}),
    [](const auto& test_info) { return std::string{test_info.param.name}; });

TEST_F(Wrapper, FootListsGoToTheLibraryByKindNotByFoot) {
    FootLists lists;
    ZumavoWsSdk sdk(COORDINATE_SPACE_SERVICE, true);
    ASSERT_EQ(sdk.calculate_foot_vertex(lists.left_first, lists.left_second, lists.right_first, lists.right_second,
                                        lists.joints, "-xy-z", lists.vertices),
              0);
    const auto call = zumavo_double::last_foot_vertex_call();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->handle, zumavo_double::last_handle());
    // The library takes both first lists, then both second lists, while the wrapper's parameters
    // go foot by foot. The counts below confirm the order: by kind they are 3, 2, 3, 2, whereas by
    // foot they would be 3, 3, 2, 2.
    EXPECT_EQ(call->lists[0], lists.left_first);
    EXPECT_EQ(call->lists[1], lists.right_first);
    EXPECT_EQ(call->lists[2], lists.left_second);
    EXPECT_EQ(call->lists[3], lists.right_second);
    EXPECT_EQ(call->counts, (std::array<std::uint64_t, 4>{3, 2, 3, 2}));
    EXPECT_EQ(call->skeleton_joints, lists.joints);
    EXPECT_EQ(call->coordinate_text, "-xy-z");
    // Empty vertices turn into a fill flag of 1 and a zeroed buffer of twelve, so the library is
    // not handed an empty vector's storage to write to.
    EXPECT_EQ(call->fill_vertices, 1);
    EXPECT_EQ(call->buffer_in, PointList(12, Vec3f{0, 0, 0}));
}

TEST_F(Wrapper, EmptyFootListsArriveAsNullWithCountZero) {
    const PointList empty;
    PointList vertices;
    ZumavoWsSdk sdk(COORDINATE_SPACE_SERVICE, true);
    // Four empty lists pass the length check, as 0 equals 0 for both feet, and with 24 joints the
    // call goes through. The data() of an empty vector may be non-null, so the null pointers
    // checked below are a promise of the wrapper and do not follow from std::vector.
    ASSERT_EQ(sdk.calculate_foot_vertex(empty, empty, empty, empty, points(24, 1), "-xy-z", vertices), 0);
    const auto call = zumavo_double::last_foot_vertex_call();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->null_pointers, (std::array<bool, 4>{true, true, true, true}));
    EXPECT_EQ(call->counts, (std::array<std::uint64_t, 4>{0, 0, 0, 0}));
}

TEST_F(Wrapper, FilledVerticesAreAppendedOnlyOnSuccess) {
    std::array<Vec3f, 12> written{};
    // Seeds 1 to 12 give the positions their own values, so the comparison covers the order as
    // well as the number of vertices.
    for (int k = 0; k < 12; ++k) written[static_cast<std::size_t>(k)] = zumavo_double::make_vertex(k + 1);
    // Both rounds configure the same twelve vertices, which leaves the status as the sole
    // difference. 3 stands in for a nonzero result and must be returned as it is, not turned into
    // -1.
    for (const int status : {0, 3}) {
        zumavo_double::reset();
        zumavo_double::set_foot_vertex_result(status, written);
        // The lists and the wrapper are made anew in each round. The wrapper of the first round is
        // thus released before the next reset clears the log.
        FootLists lists;
        ZumavoWsSdk sdk(COORDINATE_SPACE_SERVICE, true);
        EXPECT_EQ(sdk.calculate_foot_vertex(lists.left_first, lists.left_second, lists.right_first,
                                            lists.right_second, lists.joints, "-xy-z", lists.vertices),
                  status);
        // Status 0 yields the twelve written points; status 3 must leave the caller's list empty,
        // without the zeroed buffer or the vertices configured above.
        const PointList expected = status == 0 ? PointList(written.begin(), written.end()) : PointList{};
        EXPECT_EQ(lists.vertices, expected) << "status " << status;
    }
}

TEST_F(Wrapper, GivenVerticesArePassedWithFillZeroAndLeftAsTheyWere) {
    FootLists lists;
    // Twelve is the one non-empty size the wrapper accepts. Base 50 makes the points nonzero, so
    // they cannot be confused with the zeroed buffer used for filling.
    lists.vertices = points(12, 50);
    const PointList given = lists.vertices;
    ZumavoWsSdk sdk(COORDINATE_SPACE_SERVICE, true);
    sdk.calculate_foot_vertex(lists.left_first, lists.left_second, lists.right_first, lists.right_second, lists.joints,
                              "-xy-z", lists.vertices);
    const auto call = zumavo_double::last_foot_vertex_call();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->fill_vertices, 0);
    EXPECT_EQ(call->buffer_in, given);
    EXPECT_EQ(lists.vertices, given);
}

// ---------------------------------------------------------------------------
// Callbacks

class RecordingSdk : public ZumavoWsSdk {
public:
    using ZumavoWsSdk::ZumavoWsSdk;
    // Public, so that the lambdas in the test can write to the same list as the hooks. One shared
    // list is what makes the order between hook and function object visible.
    std::vector<std::string> events;
    // Kept for comparing addresses, not for reading: the record belongs to whoever delivers it and
    // may be gone after the delivery.
    const QuatMsg* hook_msg = nullptr;

protected:
    void on_pose_msg(const QuatMsg* msg) override {
        hook_msg = msg;
        events.push_back("pose hook");
    }
    void on_exception_close() override { events.push_back("close hook"); }
};

TEST_F(Wrapper, HookRunsBeforeTheFunctionObjectWithTheSameRecordAndWrapper) {
    RecordingSdk sdk(COORDINATE_SPACE_SERVICE, true);
    // The constructor registers the three callbacks with one common user pointer, and does so
    // before a function object is set. That is why the delivery below already reaches the hook.
    EXPECT_NE(zumavo_double::last_pose_user(), nullptr);
    EXPECT_EQ(zumavo_double::last_close_user(), zumavo_double::last_pose_user());
    EXPECT_EQ(zumavo_double::last_state_user(), zumavo_double::last_pose_user());

    zumavo_double::deliver_close();  // no function object yet: the hook alone
    EXPECT_EQ(sdk.events, std::vector<std::string>{"close hook"});

    const QuatMsg* callback_msg = nullptr;
    ZumavoWsSdk* callback_sdk = nullptr;
    // The function object notes both of its arguments, so the test can compare them with what the
    // hook saw and with the address of sdk.
    sdk.set_pose_msg_callback([&](const QuatMsg* msg, ZumavoWsSdk* self) {
        sdk.events.push_back("pose callback");
        callback_msg = msg;
        callback_sdk = self;
    });
    sdk.set_exception_close_callback([&](ZumavoWsSdk*) { sdk.events.push_back("close callback"); });
    const QuatMsg frame = zumavo_double::make_frame(1);
    zumavo_double::deliver_pose(frame);
    zumavo_double::deliver_close();

    EXPECT_EQ(sdk.events,
              (std::vector<std::string>{"close hook", "pose hook", "pose callback", "close hook", "close callback"}));
    // Equal addresses mean that the hook and the function object were handed the very same record,
    // not two copies with equal contents.
    EXPECT_EQ(callback_msg, sdk.hook_msg);
    EXPECT_EQ(callback_sdk, &sdk);
}

TEST_F(Wrapper, SetterReplacesAndDestroysTheEarlierObjectAtOnce) {
    ZumavoWsSdk sdk(COORDINATE_SPACE_SERVICE, true);
    auto first_state = std::make_shared<int>(0);
    // The move into the lambda below leaves the function object as the sole owner of the int, so
    // this weak pointer expires exactly when that object is destroyed.
    std::weak_ptr<int> first_alive = first_state;
    int second_calls = 0;

    sdk.set_pose_msg_callback([state = std::move(first_state)](const QuatMsg*, ZumavoWsSdk*) { ++*state; });
    // Given a name so that it can be examined after the move. The standard leaves a moved-from
    // std::function in an unspecified state, so the emptiness checked below is a stronger promise
    // made by the setter.
    zumavo::PoseMsgCallback second = [&](const QuatMsg*, ZumavoWsSdk*) { ++second_calls; };
    sdk.set_pose_msg_callback(std::move(second));

    EXPECT_TRUE(first_alive.expired());
    EXPECT_FALSE(second);  // the argument is left empty
    zumavo_double::deliver_pose(zumavo_double::make_frame(1));
    EXPECT_EQ(second_calls, 1);
}

// A named function object installs a copy and stays as it was; a later one still replaces it.
TEST_F(Wrapper, NamedFunctionObjectsAreCopiedIn) {
    ZumavoWsSdk sdk(COORDINATE_SPACE_SERVICE, true);
    std::vector<std::string> seen;
    const zumavo::PoseMsgCallback pose = [&](const QuatMsg*, ZumavoWsSdk*) { seen.push_back("pose"); };
    const zumavo::ExceptionCloseCallback close = [&](ZumavoWsSdk*) { seen.push_back("close"); };
    const zumavo::StateCallback state = [&](const ZumavoWsSdkState*, ZumavoWsSdk*) { seen.push_back("state"); };
    sdk.set_pose_msg_callback(pose);
    sdk.set_exception_close_callback(close);
    sdk.set_state_callback(state);
    EXPECT_TRUE(pose && close && state);
    zumavo_double::deliver_pose(zumavo_double::make_frame(1));
    zumavo_double::deliver_close();
    EXPECT_EQ(seen, (std::vector<std::string>{"pose", "close"}));
    sdk.set_pose_msg_callback(zumavo::PoseMsgCallback{});
    zumavo_double::deliver_pose(zumavo_double::make_frame(2));
    EXPECT_EQ(seen.size(), 2u);
}

// ---------------------------------------------------------------------------
// Lifetime

TEST_F(Wrapper, DestructionReleasesOnceWithoutCloseThenDropsTheFunctionObjects) {
    // Declared outside the inner block because the markers write to it from their destructors,
    // which run while the wrapper is being destroyed.
    std::vector<std::string> order;
    // Notes, when destroyed, how many library calls had been made by then.
    struct Marker {
        Marker(std::vector<std::string>& order, std::string name) : order_(order), name_(std::move(name)) {}
        ~Marker() { order_.push_back(name_ + " after " + std::to_string(zumavo_double::calls().size())); }
        std::vector<std::string>& order_;
        std::string name_;
    };
    {
        ZumavoWsSdk sdk(COORDINATE_SPACE_SERVICE, true);
        auto pose_marker = std::make_shared<Marker>(order, "pose");
        auto close_marker = std::make_shared<Marker>(order, "close");
        // Moving the pointer into the capture leaves no share in the test, so the marker dies
        // together with the function object that holds it.
        sdk.set_pose_msg_callback([m = std::move(pose_marker)](const QuatMsg*, ZumavoWsSdk*) {});
        sdk.set_exception_close_callback([m = std::move(close_marker)](ZumavoWsSdk*) {});
        // Setting the two function objects added no library call, so the count still stands at 4.
        // The release is the fifth call, and "after 5" in the expected order therefore means after
        // the release.
        ASSERT_EQ(zumavo_double::calls().size(), 4u);  // new and the three registrations
    }
    // Exactly one release; the objects go after it, when no callback can run them.
    EXPECT_EQ(order, (std::vector<std::string>{"close after 5", "pose after 5"}));
    EXPECT_EQ(count_calls("release"), 1);
    EXPECT_EQ(count_calls("close"), 0);
}

TEST_F(Wrapper, NullHandleIsPassedThroughToEveryCall) {
    // Must come before the wrapper is constructed, since the constructor is what asks the library
    // for a handle.
    zumavo_double::set_new_returns_null(true);
    {
        ZumavoWsSdk sdk(COORDINATE_SPACE_SERVICE, false);
        PointList vertices;
        sdk.open("h", 1, "a", 0);
        sdk.calculate_foot_vertex({}, {}, {}, {}, points(24, 1), "-xy-z", vertices);
        QuatMsg msg{};
        sdk.get_last_msg(&msg);
        sdk.close();
        const auto call = zumavo_double::last_foot_vertex_call();
        ASSERT_TRUE(call);
        EXPECT_EQ(call->handle, nullptr);
    }
    // Read after the inner block has ended, so that the release made by the destructor is in the
    // log too.
    const auto calls = zumavo_double::calls();
    EXPECT_EQ(calls.front(), "new coordinate_space=0 reconnect=0");
    EXPECT_EQ(calls[1], "set_pose_msg_callback");  // the null handle is the one the library gave
    EXPECT_EQ(calls.back(), "release null");
}

TEST_F(Wrapper, OpenPassesHostTerminatedAndAppNameByLength) {
    ZumavoWsSdk sdk(COORDINATE_SPACE_SERVICE, true);
    const std::string text = "hostXkelvan_appY";
    EXPECT_EQ(sdk.open(std::string_view{text}.substr(0, 4), 65535, std::string_view{text}.substr(5, 10), -7), 0);
    EXPECT_EQ(zumavo_double::calls().back(), "open host=host port=65535 app=kelvan_app app_len=10 uid=-7");
    EXPECT_EQ(sdk.open_async(std::string_view{text}.substr(0, 4), 1, std::string_view{text}.substr(5, 10), 3), 0);
    EXPECT_EQ(zumavo_double::calls().back(), "open_async host=host port=1 app=kelvan_app app_len=10 uid=3");
}

// Frames keep arriving from the library's thread while the wrapper is
// destroyed: no callback may run a function object being destroyed, and none
// may start once destruction has begun. Under ASan or TSan a violation shows
// as a use after free or a data race; without them, as a wrong count.
TEST_F(Wrapper, DestructionWhileFramesArriveIsSafe) {
    // Whether a frame is in flight at the moment of destruction is a matter of timing, so the test
    // repeats the attempt twenty times.
    for (int round = 0; round < 20; ++round) {
        zumavo_double::reset();
        auto frames_seen = std::make_shared<std::atomic<std::uint64_t>>(0);
        // Both flags are captured by reference and therefore live outside the block that holds the
        // wrapper; a late callback could still write to them.
        std::atomic<bool> destroyed{false};
        std::atomic<bool> late_callback{false};
        {
            ZumavoWsSdk sdk(COORDINATE_SPACE_SERVICE, true);
            // The capture lives on the heap and dies with the function object.
            auto payload = std::make_shared<std::vector<int>>(64, round);
            // The local payload is declared after sdk and goes before it. The function object's
            // copy is then the last share, and the wrapper's destructor is what frees the vector.
            sdk.set_pose_msg_callback([payload, frames_seen, &destroyed, &late_callback](const QuatMsg*, ZumavoWsSdk*) {
                if (destroyed.load()) late_callback = true;
                (*payload)[static_cast<std::size_t>(frames_seen->load() % 64)] += 1;
                frames_seen->fetch_add(1);
            });
            zumavo_double::start_stream();
            // A hundred frames prove that the stream is running before destruction begins. The
            // deadline turns a stream that stalls into a failed assertion instead of a hang.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (frames_seen->load() < 100 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            ASSERT_GE(frames_seen->load(), 100u);
        }
        // Set once the destructor has returned, so a callback that reads true has started too
        // late. The short sleep gives such a callback time to show itself.
        destroyed = true;
        const auto seen_at_destruction = frames_seen->load();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_FALSE(late_callback.load());
        EXPECT_EQ(frames_seen->load(), seen_at_destruction);
        EXPECT_EQ(count_calls("release"), 1);
    }
}

// A derived class whose hook uses its own members stops the callbacks in its
// destructor; no hook runs once that has returned, while frames keep coming.
TEST_F(Wrapper, DerivedClassStopsItsHooksBeforeItsMembersGo) {
    // Shared with the test, so that the counts can still be read when the object that wrote them
    // is gone.
    struct Outcome {
        std::atomic<std::uint64_t> hooks{0};
        std::atomic<bool> hook_after_stop{false};
    };
    class CountingSdk : public ZumavoWsSdk {
    public:
        CountingSdk(std::shared_ptr<Outcome> outcome)
            : ZumavoWsSdk(COORDINATE_SPACE_SERVICE, true), outcome_(std::move(outcome)) {}
        ~CountingSdk() {
            // Has to be the first step. Once this body ends, outcome_ and stopped_ are destroyed,
            // and only then does the base destructor run, which is too late to protect a hook that
            // uses them.
            stop_callbacks();
            // Stored after stop_callbacks has returned, so a hook that finds it true must have run
            // after the stop.
            stopped_ = true;
            // Frames still stream: a hook now would run on a half-destroyed object.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }

    protected:
        void on_pose_msg(const QuatMsg*) override {
            if (stopped_) outcome_->hook_after_stop = true;
            outcome_->hooks.fetch_add(1);
        }

    private:
        std::shared_ptr<Outcome> outcome_;
        // Atomic because the hook reads it on the streaming thread while the destructor writes it
        // on the test's thread.
        std::atomic<bool> stopped_{false};
    };

    auto outcome = std::make_shared<Outcome>();
    {
        CountingSdk sdk(outcome);
        // Started after the constructor has finished, so no streamed frame can find the derived
        // members still unbuilt.
        zumavo_double::start_stream();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (outcome->hooks.load() < 50 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_GE(outcome->hooks.load(), 50u);
    }
    EXPECT_FALSE(outcome->hook_after_stop.load());
    // stop_callbacks and the base destructor must add up to one release between them, not one
    // apiece.
    EXPECT_EQ(count_calls("release"), 1);
}

// A wrapper destroyed from inside one of its own callbacks: the library is
// told to release at once (no wait for the callback it is called from), and
// nothing of the wrapper runs after; the running function object lives until
// it returns. Under ASan a use after free shows here.
struct DestroyInCallbackCase {
    const char* name;
    bool from_hook;       // else from the function object
    bool state_callback;  // else the pose callback
};

void PrintTo(const DestroyInCallbackCase& c, std::ostream* os) { *os << c.name; }

class WrapperDestroyedInCallback : public Wrapper, public ::testing::WithParamInterface<DestroyInCallbackCase> {};

TEST_P(WrapperDestroyedInCallback, ReleasesWithoutWaitingAndRunsNothingAfter) {
    const auto& param = GetParam();
    // Final: deleted as itself, never through a base pointer.
    struct SelfDeleting final : ZumavoWsSdk {
        using ZumavoWsSdk::ZumavoWsSdk;
        bool delete_in_hook = false;
        void on_pose_msg(const QuatMsg*) override {
            if (delete_in_hook) delete this;
        }
    };
    auto* sdk = new SelfDeleting(COORDINATE_SPACE_SERVICE, true);
    sdk->delete_in_hook = param.from_hook;
    auto calls_after_delete = std::make_shared<int>(0);
    const auto on_event = [calls_after_delete, from_hook = param.from_hook](ZumavoWsSdk* self) {
        if (from_hook) {
            ++*calls_after_delete;  // the hook deleted the wrapper: this must not run
            return;
        }
        delete static_cast<SelfDeleting*>(self);
        // Still inside the function object, whose captures must be alive (ASan).
        EXPECT_EQ(count_calls("release"), 1);
        EXPECT_EQ(*calls_after_delete, 0);
    };
    const long shares_without_function_objects = calls_after_delete.use_count();
    sdk->set_pose_msg_callback([on_event](const QuatMsg*, ZumavoWsSdk* self) { on_event(self); });
    sdk->set_state_callback([on_event](const ZumavoWsSdkState*, ZumavoWsSdk* self) { on_event(self); });

    if (param.state_callback) {
        zumavo_double::deliver_state(ZumavoWsSdkState{});
    } else {
        zumavo_double::deliver_pose(zumavo_double::make_frame(1));
    }
    EXPECT_EQ(*calls_after_delete, 0);
    EXPECT_EQ(count_calls("release"), 1);
    EXPECT_EQ(calls_after_delete.use_count(), shares_without_function_objects);  // they went with the wrapper
}

INSTANTIATE_TEST_SUITE_P(
    Client, WrapperDestroyedInCallback,
    ::testing::Values(DestroyInCallbackCase{"pose_hook", true, false},
                      DestroyInCallbackCase{"pose_function_object", false, false},
                      DestroyInCallbackCase{"state_function_object", false, true}),
    [](const auto& test_info) { return std::string{test_info.param.name}; });

// A function object that replaces itself keeps its captures until it returns;
// the next event goes to its replacement.
TEST_F(Wrapper, CallbackReplacedFromInsideItselfRunsToItsEnd) {
    ZumavoWsSdk sdk(COORDINATE_SPACE_SERVICE, true);
    auto first_payload = std::make_shared<std::vector<int>>(64, 1);
    std::weak_ptr<std::vector<int>> first_alive = first_payload;
    int second_calls = 0;
    sdk.set_pose_msg_callback([&, payload = std::move(first_payload)](const QuatMsg*, ZumavoWsSdk* self) {
        // The inner lambda refers to second_calls, a local of the test, and not to a capture of
        // the outer object, so it stays valid after that object is destroyed.
        self->set_pose_msg_callback([&](const QuatMsg*, ZumavoWsSdk*) { ++second_calls; });
        (*payload)[63] += 1;  // freed already, if the replacement destroyed this object
    });
    zumavo_double::deliver_pose(zumavo_double::make_frame(1));
    // The old object must be freed as soon as its call has returned, without waiting for another
    // event. The count of 0 below shows that the first frame was not delivered a second time to
    // the replacement.
    EXPECT_TRUE(first_alive.expired());
    EXPECT_EQ(second_calls, 0);
    zumavo_double::deliver_pose(zumavo_double::make_frame(2));
    EXPECT_EQ(second_calls, 1);
}

// Function objects replaced on one thread while frames arrive on another:
// every frame reaches exactly one of them, and TSan sees no race.
TEST_F(Wrapper, CallbackReplacedWhileFramesArriveIsSafe) {
    ZumavoWsSdk sdk(COORDINATE_SPACE_SERVICE, true);
    // Destroyed before sdk, which was declared first, while frames may still arrive. The function
    // objects therefore hold shares of their own instead of a reference.
    auto counted = std::make_shared<std::atomic<std::uint64_t>>(0);
    const auto make_counter = [&counted] {
        auto payload = std::make_shared<std::vector<int>>(16, 0);  // dies with its function object
        return [counted, payload](const QuatMsg*, ZumavoWsSdk*) {
            (*payload)[counted->load() % 16] += 1;
            counted->fetch_add(1);
        };
    };
    // Installed before the stream starts, so that the first frame already finds a function object.
    sdk.set_pose_msg_callback(make_counter());
    zumavo_double::start_stream();
    // The setter runs against the streaming thread 500 times, and each round drops the payload of
    // the previous object, which a callback still in progress may be using.
    for (int i = 0; i < 500; ++i) sdk.set_pose_msg_callback(make_counter());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (counted->load() < 100 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_GE(counted->load(), 100u);
}

// A state change goes to the state function object alone (the wrapper has no
// state hook), with the library's record and the wrapper; a derived class
// hears it by installing one of its own.
TEST_F(Wrapper, StateGoesToTheFunctionObjectAndGetStateSetsTheSize) {
    struct StateSdk : ZumavoWsSdk {
        explicit StateSdk(CoordinateSpaceType space) : ZumavoWsSdk(space, true) {
            set_state_callback([this](const ZumavoWsSdkState* state, ZumavoWsSdk* self) {
                events.push_back("callback" + std::to_string(state->connection) + (self == this ? " self" : ""));
            });
        }
        std::vector<std::string> events;
    };
    StateSdk sdk(COORDINATE_SPACE_SERVICE);
    ZumavoWsSdkState reported{};
    reported.connection = ZUMAVO_WS_SDK_RECONNECTING;
    zumavo_double::deliver_state(reported);
    EXPECT_EQ(sdk.events, (std::vector<std::string>{"callback3 self"}));

    reported.frames = 42;
    zumavo_double::set_state(reported);
    ZumavoWsSdkState state{};
    EXPECT_EQ(sdk.get_state(&state), 0);
    EXPECT_EQ(state.frames, 42u);
    EXPECT_EQ(count_calls("get_state size=" + std::to_string(sizeof(ZumavoWsSdkState))), 1);
    EXPECT_STREQ(ZumavoWsSdk::version(), ZUMAVO_WS_SDK_VERSION_TEXT);
}

// frame_age_ns passes the frame and the library's answer through: not ready
// until the record says so, then the age by the service's clock.
TEST_F(Wrapper, FrameAgeIsTheLibrarysAnswer) {
    const ZumavoWsSdk sdk(COORDINATE_SPACE_SERVICE, true);
    QuatMsg frame = zumavo_double::make_frame(7);
    std::int64_t age = 0;
    EXPECT_EQ(sdk.frame_age_ns(&frame, &age), ZUMAVO_WS_SDK_E_NOT_READY);
    EXPECT_EQ(sdk.frame_age_ns(nullptr, &age), ZUMAVO_WS_SDK_E_ARGUMENT);
    ZumavoWsSdkState reported{};
    reported.clock_ready = 1;
    reported.service_clock_offset_ns = 5'000'000'000;  // the service's clock 5 s ahead
    zumavo_double::set_state(reported);
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    frame.timestamp_ms = static_cast<std::uint64_t>(now_ms + 5000 - 250);  // stamped 250 ms ago on its clock
    ASSERT_EQ(sdk.frame_age_ns(&frame, &age), ZUMAVO_WS_SDK_OK);
    EXPECT_NEAR(static_cast<double>(age), 250e6, 100e6);
    EXPECT_EQ(count_calls("frame_age_ns"), 3);
}

}  // namespace
