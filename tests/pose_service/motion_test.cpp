// The performers sampled straight from the motion generator over minutes of
// walk, far longer than a test can stream: apart at every moment, and each the
// walk itself, moved and turned on the floor and run at its own pace, so that
// its feet stay planted as the walk's do.
#include "motion/motion_generator.hpp"
#include "motion/performer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

namespace {

using pose_service::MotionGenerator;
using pose_service::Performer;
using pose_service::performer_for;

constexpr int uids = 10;
constexpr double minutes = 5;
constexpr double sample_seconds = 0.02;

TEST(PerformerMotion, UidsZeroToNineNeverComeWithinHalfAMetreOverMinutesOfWalk) {
    const MotionGenerator walk;
    std::array<Performer, uids> performers{};
    for (int uid = 0; uid < uids; ++uid) performers[static_cast<std::size_t>(uid)] = performer_for(uid);
    double closest = 1e9;
    for (double t = 0; t < 60 * minutes; t += sample_seconds) {
        std::array<QuatMsg, uids> at{};
        for (std::size_t u = 0; u < at.size(); ++u) walk.fill(t, performers[u], at[u]);
        for (std::size_t a = 0; a < at.size(); ++a) {
            for (std::size_t b = a + 1; b < at.size(); ++b) {
                const double d = std::hypot(at[a].trans[0] - at[b].trans[0], at[a].trans[2] - at[b].trans[2]);
                ASSERT_GT(d, 0.5) << "uids " << a << " and " << b << " at " << t << " s";
                closest = std::min(closest, d);
            }
        }
    }
    RecordProperty("closest_m", std::to_string(closest));
}

TEST(PerformerMotion, EachUidIsTheWalkMovedTurnedAndPacedByItsOwnFixedValues) {
    const MotionGenerator walk;
    for (const std::int64_t uid : {std::int64_t{1}, std::int64_t{9}, std::int64_t{4095}, std::int64_t{-1},
                                   std::int64_t{1} << 40}) {
        const Performer p = performer_for(uid);
        const Performer again = performer_for(uid);
        EXPECT_EQ(std::memcmp(&p, &again, sizeof p), 0) << "uid " << uid << ": the same every time";
        EXPECT_GE(p.pace, 0.8) << "uid " << uid;
        EXPECT_LE(p.pace, 1.3) << "uid " << uid;
        for (double t = 0.013; t < 40; t += 0.37) {
            QuatMsg mine{}, theirs{};
            walk.fill(t, p, mine);
            walk.fill(p.pace * t + p.lead_seconds, theirs);  // the walk at the performer's own time
            // Every joint as the walk's at that time: the legs' timing scales as a whole.
            EXPECT_EQ(std::memcmp(mine.pose_data, theirs.pose_data, 23 * 16), 0) << "uid " << uid << " at " << t;
            EXPECT_EQ(mine.trans[1], theirs.trans[1]);
            // The pelvis: turned by the heading about the walk's centre, then moved to the place.
            const double c = std::cos(p.heading), s = std::sin(p.heading);
            EXPECT_NEAR(mine.trans[0], p.centre_x_m + theirs.trans[0] * c - theirs.trans[2] * s, 1e-4);
            EXPECT_NEAR(mine.trans[2], p.centre_z_m + theirs.trans[0] * s + theirs.trans[2] * c, 1e-4);
            // The root turned by the same heading about +y (yaw −heading, as the walk's own).
            const double yaw_mine = 2 * std::atan2(mine.root_quat_xyzw[1], mine.root_quat_xyzw[3]);
            const double yaw_walk = 2 * std::atan2(theirs.root_quat_xyzw[1], theirs.root_quat_xyzw[3]);
            EXPECT_NEAR(std::remainder(yaw_mine - yaw_walk + p.heading, 2 * std::numbers::pi), 0, 1e-5);
        }
    }
}

TEST(PerformerMotion, UidZeroIsTheWalkItself) {
    const MotionGenerator walk;
    for (double t = 0; t < 30; t += 0.1) {
        QuatMsg mine{}, walked{};
        walk.fill(t, performer_for(0), mine);
        walk.fill(t, walked);
        EXPECT_EQ(std::memcmp(&mine, &walked, sizeof mine), 0) << t;
    }
}

}  // namespace
