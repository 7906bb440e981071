// The shipped sample avatar: it loads, and its feet give a plausible sole.
#include "avatar_lists.hpp"

#include <foot_vertices/foot_vertices.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace avatar_test {
namespace {

// Runs the foot computation on the shipped sample and checks the result by geometry rather than by
// stored numbers. SetUp loads the lists afresh for each test, and compute passes them on as
// pointers and counts without copying, so the fixture's lists must stay unchanged during the call.
// One test checks the sizes, one the shape of the soles, and one how the axis text changes the
// output.
class SampleAvatar : public ::testing::Test {
protected:
    void SetUp() override { lists.load(TEST_SOURCE_DIR "/sample_data/avatar_parsed_data.json"); }

    int compute(const char* text, std::array<Vec3f, 12>& out) const {
        const foot_vertices::FootPoints left{lists.left_foot_first.data(), lists.left_foot_first.size(),
                                             lists.left_foot_second.data(), lists.left_foot_second.size()};
        const foot_vertices::FootPoints right{lists.right_foot_first.data(), lists.right_foot_first.size(),
                                              lists.right_foot_second.data(), lists.right_foot_second.size()};
        return foot_vertices::compute_foot_vertices(left, right, lists.skeleton_joints.data(), text, true,
                                                    out.data());
    }

    AvatarLists lists;
};

TEST_F(SampleAvatar, HoldsAFullSkeletonAndTwentyPairsPerFoot) {
    // The joints go to compute_foot_vertices as a bare pointer without a count, so their number
    // has to be checked here.
    EXPECT_EQ(lists.skeleton_joints.size(), 24u);
    EXPECT_GE(lists.left_foot_first.size(), 20u);
    EXPECT_EQ(lists.left_foot_first.size(), lists.left_foot_second.size());
    EXPECT_GE(lists.right_foot_first.size(), 20u);
    EXPECT_EQ(lists.right_foot_first.size(), lists.right_foot_second.size());
}

// The file's frame: y up, the avatar faces +z, its left is +x, floor at y = 0.
TEST_F(SampleAvatar, GivesFeetOnTheGroundApartWithHeelsBehindToes) {
    std::array<Vec3f, 12> v{};
    ASSERT_EQ(compute("xyz", v), ZUMAVO_WS_SDK_OK);
    for (std::size_t foot = 0; foot < 2; ++foot) {
        SCOPED_TRACE(foot == 0 ? "left" : "right");
        // Six points per foot: the left foot takes v[0] to v[5], the right foot v[6] to v[11].
        const Vec3f* s = v.data() + 6 * foot;
        // Mirrors the right foot so that one set of checks serves both. With inner x = -0.05 and
        // outer x = -0.14, side turns them into 0.05 < 0.14 and the width into 0.09.
        const float side = foot == 0 ? 1.0f : -1.0f;
        const auto [heel, toe, ball_inner, ball_outer, heel_inner, heel_outer] =
            std::array{s[0], s[1], s[2], s[3], s[4], s[5]};
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_NEAR(s[i].y, 0.0f, 1e-4f) << "on the ground: point " << i;
            EXPECT_GT(side * s[i].x, 0.03f) << "on its own side of the midline: point " << i;
        }
        const float length = toe.z - heel.z;
        EXPECT_GT(length, 0.22f);
        EXPECT_LT(length, 0.30f);
        EXPECT_GT(ball_inner.z, heel_inner.z);
        EXPECT_LT(side * ball_inner.x, side * ball_outer.x) << "inner edge towards the midline";
        EXPECT_LT(side * heel_inner.x, side * heel_outer.x);
        const float ball_width = side * (ball_outer.x - ball_inner.x);
        const float heel_width = side * (heel_outer.x - heel_inner.x);
        EXPECT_GT(ball_width, 0.07f);
        EXPECT_LT(ball_width, 0.12f);
        EXPECT_GT(ball_width, heel_width);
    }
}

TEST_F(SampleAvatar, ClientAxesNegateXAndZ) {
    std::array<Vec3f, 12> plain{};
    std::array<Vec3f, 12> client{};
    ASSERT_EQ(compute("xyz", plain), ZUMAVO_WS_SDK_OK);
    ASSERT_EQ(compute("-xy-z", client), ZUMAVO_WS_SDK_OK);
    for (std::size_t i = 0; i < 12; ++i) {
        // Equality is exact because only signs may differ; a zero coordinate passes too, since
        // -0.0f == 0.0f.
        EXPECT_EQ(client[i], (Vec3f{-plain[i].x, plain[i].y, -plain[i].z})) << "vertex " << i;
    }
}

}  // namespace
}  // namespace avatar_test
