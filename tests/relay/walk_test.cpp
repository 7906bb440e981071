// The service's walk as an animator sees it: recorded live to BVH by
// pose_relay on the sample avatar, then posed from the file alone (its
// OFFSETs and channels) and its feet measured against the floor.
#include "bvh_file.hpp"
#include "bvh_pose.hpp"
#include "relay_files.hpp"
#include "rotation_oracle.hpp"

#include <pose_service_process.hpp>
#include <process.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using relay_test::index_of;
using relay_test::plus;
using relay_test::Point;
using relay_test::pose;
using relay_test::Posed;
using relay_test::times;

constexpr double on_floor_m = 0.02;      // a foot whose lowest point is this close is down
constexpr double through_floor_m = 0.005;
constexpr double rest_points_match_m = 0.0001;  // the walk's leg on the sample avatar's
constexpr double step_seconds = 0.6;     // half the gait cycle

Point minus(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Point& a, const Point& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A foot's heights: the ankle, the back of the sole (8 cm under and 5 cm
// behind the ankle at rest, as the avatar's sole outline has it), the toe
// joint and the toes' tip (the End Site).
struct FootHeights {
    double ankle, heel, toe, tip;
    double lowest() const { return std::min({ankle, heel, toe, tip}); }
};

FootHeights foot_heights(const relay_test::BvhFile& bvh, const Posed& p, const std::string& side) {
    const std::size_t ankle = index_of(bvh, side + "_ankle"), toe = index_of(bvh, side + "_foot");
    const auto& end = bvh.joints[toe].end_site;
    return {p.at[ankle][1], plus(p.at[ankle], times(p.turn[ankle], {0, -0.08, -0.05}))[1], p.at[toe][1],
            plus(p.at[toe], times(p.turn[toe], {end[0] / 100, end[1] / 100, end[2] / 100}))[1]};
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    const double n = static_cast<double>(a.size());
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ma += a[i] / n;
        mb += b[i] / n;
    }
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return ab / std::sqrt(aa * bb);
}

TEST(PoseRelayLive, TheServicesWalkRollsItsFeetOnTheFloor) {
    test_support::PoseService service{{"--rate", "60"}};
    relay_test::ScratchFolder folder("walk");
    const std::string program = test_support::program_path("pose_relay");
    const std::vector<std::string> args{program,     "--host", "127.0.0.1", "--port",
                                        std::to_string(service.port()), "--seconds", "3",
                                        "--bvh",     folder.file("walk.bvh")};
    test_support::ProcessOptions options;
    options.timeout = 30s;
    const auto run = test_support::run_process(args[0], args, options);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const relay_test::BvhFile bvh = relay_test::read_bvh(folder.file("walk.bvh"));
    ASSERT_GT(bvh.frame_time, 0);
    // Two gait cycles at least.
    ASSERT_GE(static_cast<double>(bvh.motion.size()) * bvh.frame_time, 2.4);

    const std::size_t pelvis = index_of(bvh, "pelvis");
    std::vector<std::array<FootHeights, 2>> feet;
    std::array<std::vector<double>, 2> wrist_ahead, ankle_ahead;  // of the pelvis, along its facing
    for (const auto& row : bvh.motion) {
        const Posed p = pose(bvh, row);
        feet.push_back({foot_heights(bvh, p, "left"), foot_heights(bvh, p, "right")});
        const Point facing = times(p.turn[pelvis], {0, 0, 1});
        for (std::size_t s = 0; s < 2; ++s) {
            const std::string side = s == 0 ? "left" : "right";
            wrist_ahead[s].push_back(dot(minus(p.at[index_of(bvh, side + "_wrist")], p.at[pelvis]), facing));
            ankle_ahead[s].push_back(dot(minus(p.at[index_of(bvh, side + "_ankle")], p.at[pelvis]), facing));
        }
    }
    const auto down = [](const FootHeights& f) { return f.lowest() <= on_floor_m; };
    // A slot that holds the pose before it (a frame the loaded machine sent
    // late) may hide a short double support or a landing, so steps and
    // landings next to one are not judged.
    std::vector<bool> held(bvh.motion.size(), false);
    for (std::size_t i = 1; i < held.size(); ++i) held[i] = bvh.motion[i] == bvh.motion[i - 1];
    const auto has_held = [&](std::size_t from, std::size_t to) {
        return std::any_of(held.begin() + static_cast<std::ptrdiff_t>(from),
                           held.begin() + static_cast<std::ptrdiff_t>(to), [](bool h) { return h; });
    };

    for (std::size_t i = 0; i < feet.size(); ++i) {
        for (const FootHeights& f : feet[i]) {
            ASSERT_GE(f.lowest(), -through_floor_m) << "a foot through the floor at frame " << i;
        }
        ASSERT_TRUE(down(feet[i][0]) || down(feet[i][1])) << "both feet off the floor at frame " << i;
    }

    // Every step has both feet down for a while; a foot that lands lands on
    // its heel, one that leaves pushes off from its toes, and each foot lies
    // flat (heel and toes down) in every gait cycle.
    const auto frames_per_step = static_cast<std::size_t>(std::floor(step_seconds / bvh.frame_time));
    int steps_judged = 0;
    for (std::size_t start = 0; start + frames_per_step <= feet.size(); start += frames_per_step) {
        if (has_held(start, start + frames_per_step)) continue;
        ++steps_judged;
        bool both_down = false;
        for (std::size_t i = start; i < start + frames_per_step; ++i) {
            both_down = both_down || (down(feet[i][0]) && down(feet[i][1]));
        }
        EXPECT_TRUE(both_down) << "no double support in the step from frame " << start;
    }
    EXPECT_GE(steps_judged, 2);
    for (std::size_t s = 0; s < 2; ++s) {
        int landings = 0, take_offs = 0;
        for (std::size_t i = 1; i < feet.size(); ++i) {
            if (held[i - 1] || held[i]) continue;
            const FootHeights& f = feet[i][s];
            if (!down(feet[i - 1][s]) && down(f)) {
                ++landings;
                EXPECT_LT(f.heel, f.tip) << "foot " << s << " lands toes first at frame " << i;
            }
            if (down(feet[i - 1][s]) && !down(f)) {
                ++take_offs;
                const FootHeights& last = feet[i - 1][s];
                EXPECT_LT(last.tip, last.heel) << "foot " << s << " leaves heel last at frame " << i;
            }
        }
        EXPECT_GE(landings, 1) << "foot " << s;
        EXPECT_GE(take_offs, 1) << "foot " << s;
        const auto frames_per_cycle = 2 * frames_per_step;
        for (std::size_t start = 0; start + frames_per_cycle <= feet.size(); start += frames_per_cycle) {
            bool flat = false;
            for (std::size_t i = start; i < start + frames_per_cycle; ++i) {
                flat = flat || (std::abs(feet[i][s].heel) <= through_floor_m &&
                                std::abs(feet[i][s].tip) <= through_floor_m);
            }
            EXPECT_TRUE(flat) << "foot " << s << " never flat in the cycle from frame " << start;
        }
        // The arm swings forward as its own leg goes back.
        EXPECT_LT(correlation(wrist_ahead[s], ankle_ahead[s]), -0.8) << "side " << s;
        // The walk solves its legs for the rest points it keeps of the sample
        // avatar (pose_service/motion/motion_generator.cpp): posed on this file's
        // skeleton, a foot lying flat or pushing off has its toes' tip on the
        // floor to a tenth of a millimetre in every gait cycle.
        for (std::size_t start = 0; start + frames_per_cycle <= feet.size(); start += frames_per_cycle) {
            double lowest_tip = feet[start][s].tip;
            for (std::size_t i = start; i < start + frames_per_cycle; ++i) {
                lowest_tip = std::min(lowest_tip, feet[i][s].tip);
            }
            EXPECT_NEAR(lowest_tip, 0, rest_points_match_m)
                << "foot " << s << "'s toes in the cycle from frame " << start;
        }
    }
}

}  // namespace
