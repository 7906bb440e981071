// The foot-vertex computation on a box-shaped foot whose sole points are known
// by hand, moved through several frames; the coordinate text; the statuses.
#include <foot_vertices/foot_vertices.hpp>
#include <foot_vertices/skeleton_joint.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using foot_vertices::compute_foot_vertices;
using foot_vertices::FootPoints;
using foot_vertices::index_of;
using foot_vertices::SkeletonJoint;
using Vertices = std::array<Vec3f, 12>;

// Two box-shaped feet standing on y = 0, the avatar facing +z, its left at +x.
// Each box is 0.10 wide (x), 0.30 long (z), 0.06 high (y); the inner edge of
// each foot is 0.05 from the midline. Each entry pairs a bottom corner (first)
// with the top corner above it (second).
struct BoxAvatar {
    std::vector<Vec3f> left_first, left_second, right_first, right_second;
    // Zero-filled, so the joints that the constructor does not set sit at the origin; transform
    // moves those as well.
    std::array<Vec3f, 24> joints{};

    BoxAvatar() {
        // The nested loops give each foot the corner order back inner, back outer, front inner,
        // front outer. For the left foot that is (0.05, -0.10), (0.15, -0.10), (0.05, 0.20),
        // (0.15, 0.20) in x and z; the right foot negates x, so both inner edges face the midline.
        for (const float z : {-0.10f, 0.20f}) {
            for (const float x : {0.05f, 0.15f}) {
                left_first.push_back({x, 0, z});
                left_second.push_back({x, 0.06f, z});
                right_first.push_back({-x, 0, z});
                right_second.push_back({-x, 0.06f, z});
            }
        }
        // The pelvis stands straight above the midpoint of the ankles, (0, 0.08, -0.05), so the
        // line from the ankles to the pelvis is exactly +y. Shifting only one of them in z would
        // tilt that line.
        joint(SkeletonJoint::pelvis) = {0, 0.9f, -0.05f};
        joint(SkeletonJoint::left_ankle) = {0.10f, 0.08f, -0.05f};  // over the back of the foot
        joint(SkeletonJoint::right_ankle) = {-0.10f, 0.08f, -0.05f};
        joint(SkeletonJoint::left_foot) = {0.10f, 0.02f, 0.10f};
        joint(SkeletonJoint::right_foot) = {-0.10f, 0.02f, 0.10f};
    }
    Vec3f& joint(SkeletonJoint which) { return joints[index_of(which)]; }

    // The result borrows the vectors' storage and holds their sizes as they are now, so it goes
    // stale once a list is resized or reassigned. compute builds it afresh for each call.
    FootPoints left() const { return {left_first.data(), left_first.size(), left_second.data(), left_second.size()}; }
    FootPoints right() const {
        return {right_first.data(), right_first.size(), right_second.data(), right_second.size()};
    }
    int compute(const char* text, Vertices& out, bool fill = true) const {
        return compute_foot_vertices(left(), right(), joints.data(), text, fill, out.data());
    }

    // Applies p -> m p + t to every point and joint.
    void transform(const std::function<Vec3f(Vec3f)>& move) {
        // Feet and skeleton must take the same move: the joints tell which way the foot points, so
        // moving one without the other would change the answer itself.
        for (auto* list : {&left_first, &left_second, &right_first, &right_second}) {
            for (Vec3f& p : *list) p = move(p);
        }
        for (Vec3f& p : joints) p = move(p);
    }
};

// Heel, toe tip, ball inner, ball outer, heel inner, heel outer; left then right.
// Ball at 0.7 and heel edges at 0.2 of the length from the heel.
const Vertices box_answer{{
    {0.10f, 0, -0.10f}, {0.10f, 0, 0.20f}, {0.05f, 0, 0.11f}, {0.15f, 0, 0.11f}, {0.05f, 0, -0.04f}, {0.15f, 0, -0.04f},
    {-0.10f, 0, -0.10f}, {-0.10f, 0, 0.20f}, {-0.05f, 0, 0.11f}, {-0.15f, 0, 0.11f}, {-0.05f, 0, -0.04f}, {-0.15f, 0, -0.04f},
}};

// The default tolerance leaves room for rounding in the moved frames: near x = 2.5 neighbouring
// floats are about 2.4e-7 apart, so 2e-6 is some eight steps.
void expect_near(const Vertices& actual, const Vertices& expected, float tolerance = 2e-6f) {
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE("vertex " + std::to_string(i));
        EXPECT_NEAR(actual[i].x, expected[i].x, tolerance);
        EXPECT_NEAR(actual[i].y, expected[i].y, tolerance);
        EXPECT_NEAR(actual[i].z, expected[i].z, tolerance);
    }
}

// 7 is far from every coordinate in box_answer, so an entry that still reads 7 was not written.
Vertices sentinel_vertices() {
    Vertices v;
    v.fill({7, 7, 7});
    return v;
}

// A rigid motion or a reflection of the whole avatar moves the answer with it:
// up, forward and inner come from the points, not from the axes.
struct FrameCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    std::function<Vec3f(Vec3f)> move;
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would print the struct
// as raw bytes.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class BoxFootInFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(BoxFootInFrame, GivesTheHandComputedSole) {
    BoxAvatar avatar;
    avatar.transform(GetParam().move);
    Vertices out = sentinel_vertices();
    // ASSERT leaves the test on a bad status, so untouched sentinels do not add a mismatch for
    // every component.
    ASSERT_EQ(avatar.compute("xyz", out), ZUMAVO_WS_SDK_OK);
    Vertices expected = box_answer;
    // The hand-computed answer goes through the same move as the input. This also holds for the
    // mirrored frame, where the left foot lies at negative x but still fills the first six
    // entries.
    for (Vec3f& p : expected) p = GetParam().move(p);
    expect_near(out, expected);
}

// Works in double and narrows to float once at the end, so the expected points carry little error
// of their own. The axis may have any length except zero, because it is divided by n: {1, 2, 3} is
// scaled by 1 / sqrt(14).
Vec3f rotate(Vec3f p, std::array<double, 3> axis, double degrees) {
    // Rodrigues' rotation about a unit axis.
    const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    const double k[3] = {axis[0] / n, axis[1] / n, axis[2] / n};
    const double v[3] = {p.x, p.y, p.z};
    // acos(-1.0) is pi, which turns the degrees into radians.
    const double c = std::cos(degrees * std::acos(-1.0) / 180);
    const double s = std::sin(degrees * std::acos(-1.0) / 180);
    const double kv = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
    // The cross product k x v, the part of the turn at right angles to both the axis and the
    // point.
    const double kxv[3] = {k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2], k[0] * v[1] - k[1] * v[0]};
    double r[3];
    for (int i = 0; i < 3; ++i) r[i] = v[i] * c + kxv[i] * s + k[i] * kv * (1 - c);
    return {static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2])};
}

INSTANTIATE_TEST_SUITE_P(
    Frames, BoxFootInFrame,
    ::testing::Values(
        FrameCase{"as_built", [](Vec3f p) { return p; }},
        FrameCase{"z_up", [](Vec3f p) { return Vec3f{p.x, -p.z, p.y}; }},
        FrameCase{"mirrored", [](Vec3f p) { return Vec3f{-p.x, p.y, p.z}; }},
        FrameCase{"turned_about_up", [](Vec3f p) { return rotate(p, {0, 1, 0}, 33); }},
        FrameCase{"tilted_and_moved",
                  [](Vec3f p) {
                      // Rotation comes before the shift, so the offset is not itself rotated and
                      // the feet end up well away from the origin.
                      const Vec3f r = rotate(p, {1, 2, 3}, 50);
                      return Vec3f{r.x + 2.5f, r.y - 1.0f, r.z + 0.75f};
                  }}),
    [](const ::testing::TestParamInfo<FrameCase>& row) { return std::string(row.param.name); });

TEST(BoxFoot, AnkleOverTheFrontTurnsTheFootAround) {
    BoxAvatar avatar;
    // The box runs from z = -0.10 to 0.20, so an ankle at 0.17 is 0.03 from the front end and 0.27
    // from the back. The foot joint at 0.10 now lies on the -z side of the ankle, so the foot
    // points to -z.
    avatar.joint(SkeletonJoint::left_ankle).z = 0.17f;
    avatar.joint(SkeletonJoint::right_ankle).z = 0.17f;
    // Follows the ankles to keep the pelvis straight above them, so that only the foot's direction
    // changes and not which way is up.
    avatar.joint(SkeletonJoint::pelvis).z = 0.17f;
    Vertices out{};
    ASSERT_EQ(avatar.compute("xyz", out), ZUMAVO_WS_SDK_OK);
    EXPECT_NEAR(out[0].z, 0.20f, 2e-6f);  // heel
    EXPECT_NEAR(out[1].z, -0.10f, 2e-6f);  // toe tip
    // The foot is 0.30 long and the heel is now at 0.20, so the ball is at 0.20 - 0.7 * 0.30 =
    // -0.01.
    EXPECT_NEAR(out[2].z, -0.01f, 2e-6f);  // ball, 0.7 of the way from the heel
}

TEST(BoxFoot, UsesBothListsAndTheLowestPoint) {
    // The left foot's corners split across the two lists, lifted to y = 0.3
    // except one corner at 0.25: the sole lies at 0.25, its outline is the same.
    BoxAvatar avatar;
    // The back corners are in one list and the front corners in the other, so either list alone
    // would describe a foot without length.
    avatar.left_first = {{0.05f, 0.3f, -0.10f}, {0.15f, 0.25f, -0.10f}};
    avatar.left_second = {{0.05f, 0.3f, 0.20f}, {0.15f, 0.3f, 0.20f}};
    Vertices out{};
    ASSERT_EQ(avatar.compute("xyz", out), ZUMAVO_WS_SDK_OK);
    Vertices expected = box_answer;
    // Only the first six entries belong to the left foot; the right sole stays at 0. The height is
    // that of the lowest corner, 0.25, not the corners' mean of 0.2875.
    for (std::size_t i = 0; i < 6; ++i) expected[i].y = 0.25f;
    expect_near(out, expected);
}

struct TextCase {
    const char* text;
    std::array<int, 3> source;  // input axis of each output component, negative: negated (1-based)
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class CoordinateText : public ::testing::TestWithParam<TextCase> {};

// The "xyz" result serves as the reference here; its own correctness is covered by the box tests
// above.
TEST_P(CoordinateText, MapsEachComponentFromItsNamedAxis) {
    const BoxAvatar avatar;
    Vertices plain{};
    ASSERT_EQ(avatar.compute("xyz", plain), ZUMAVO_WS_SDK_OK);
    Vertices mapped{};
    ASSERT_EQ(avatar.compute(GetParam().text, mapped), ZUMAVO_WS_SDK_OK);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        const float in[3] = {plain[i].x, plain[i].y, plain[i].z};
        const float out[3] = {mapped[i].x, mapped[i].y, mapped[i].z};
        for (std::size_t c = 0; c < 3; ++c) {
            const int source = GetParam().source[c];
            // Counting axes from 1 leaves room for a sign, which index 0 could not carry. In
            // "y-zx" the second component has source -3, so it must equal -in[2], the negated z.
            const float expected = (source < 0 ? -1.0f : 1.0f) * in[std::abs(source) - 1];
            // Exact comparison is right because reordering and negating floats does not round, and
            // a negated zero still compares equal to zero.
            EXPECT_EQ(out[c], expected) << "vertex " << i << " component " << c;
        }
    }
}

// Texts that change handedness, such as "-x-y-z" and "y-zx", are accepted like those that keep it.
// "x-zy" is the same mapping as the z_up frame above.
INSTANTIATE_TEST_SUITE_P(Valid, CoordinateText,
                         ::testing::Values(TextCase{"-xy-z", {-1, 2, -3}}, TextCase{"zxy", {3, 1, 2}},
                                           TextCase{"-x-y-z", {-1, -2, -3}}, TextCase{"y-zx", {2, -3, 1}},
                                           TextCase{"x-zy", {1, -3, 2}}));

TEST(CoordinateText, RejectsEveryOtherForm) {
    const BoxAvatar avatar;
    for (const char* text : {"", "xy", "xyzx", "xxy", "xyy", "+xyz", "XYZ", "x y z", "--xyz", "xyz-", "-",
                             "xyz ", " xyz", "-x-y-", "abc", "x-y-zz"}) {
        // The text is checked even when nothing is to be filled in, so both settings must give the
        // same status.
        for (const bool fill : {true, false}) {
            Vertices out = sentinel_vertices();
            EXPECT_EQ(avatar.compute(text, out, fill), ZUMAVO_WS_SDK_E_COORDINATE_TEXT)
                << '"' << text << "\" fill " << fill;
            EXPECT_EQ(out[0].x, 7.0f);
        }
    }
}

// One call to compute_foot_vertices, good until a row of the table breaks it.
struct Call {
    // Must stay the first member: members are initialised in declaration order, and the views and
    // the skeleton pointer below are taken from it. Since they point into this same object, a copy
    // of a Call would still refer to the original; rows therefore change it by reference.
    BoxAvatar avatar;
    FootPoints left = avatar.left();
    FootPoints right = avatar.right();
    const Vec3f* skeleton = avatar.joints.data();
    const char* text = "-xy-z";
    bool fill = true;
    Vertices out = sentinel_vertices();
    // Kept apart from out so that a row can pass null while the test still inspects the real
    // buffer.
    Vec3f* vertices = out.data();

    // After the avatar's lists change.
    void refresh_points() {
        // Needed after a resize, clear or assignment, which changes the counts and may move the
        // storage. Editing a single element in place needs no refresh, nor does a change to the
        // joints, whose array is part of the avatar.
        left = avatar.left();
        right = avatar.right();
    }
};

struct StatusCase {
    const char* name;
    std::function<void(Call&)> change;
    int status;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class FootVertexStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(FootVertexStatus, ReportsTheFaultAndLeavesTheBufferAlone) {
    const StatusCase& c = GetParam();
    Call call;
    c.change(call);
    const int status =
        compute_foot_vertices(call.left, call.right, call.skeleton, call.text, call.fill, call.vertices);
    EXPECT_EQ(status, c.status);
    // A buffer may change only on success with fill set. In the table that leaves null_empty_list
    // as the one row whose buffer goes unchecked.
    if (status != ZUMAVO_WS_SDK_OK || !call.fill) {
        for (const Vec3f& p : call.out) EXPECT_EQ(p.x, 7.0f);
    }
}

const auto nan = std::numeric_limits<float>::quiet_NaN();
const auto inf = std::numeric_limits<float>::infinity();

// Leaves the left foot with one point over both lists, too few to give it a length or direction.
void keep_one_left_point(Call& c) {
    c.avatar.left_first.resize(1);
    c.avatar.left_second.clear();
    c.refresh_points();
}

// Rows with two faults pin the order of the checks: a null pointer is reported before a bad text,
// and a bad text before unusable foot points. pelvis_between_the_ankles puts the pelvis exactly on
// the ankles' midpoint, which leaves no direction for up.
INSTANTIATE_TEST_SUITE_P(
    Table, FootVertexStatus,
    ::testing::Values(
        StatusCase{"good_call_without_fill", [](Call& c) { c.fill = false; }, ZUMAVO_WS_SDK_OK},
        StatusCase{"null_vertices", [](Call& c) { c.vertices = nullptr; }, ZUMAVO_WS_SDK_E_ARGUMENT},
        StatusCase{"null_vertices_without_fill",
                   [](Call& c) {
                       c.vertices = nullptr;
                       c.fill = false;
                   },
                   ZUMAVO_WS_SDK_E_ARGUMENT},
        StatusCase{"null_text", [](Call& c) { c.text = nullptr; }, ZUMAVO_WS_SDK_E_ARGUMENT},
        StatusCase{"null_text_without_fill",
                   [](Call& c) {
                       c.text = nullptr;
                       c.fill = false;
                   },
                   ZUMAVO_WS_SDK_E_ARGUMENT},
        StatusCase{"null_skeleton", [](Call& c) { c.skeleton = nullptr; }, ZUMAVO_WS_SDK_E_ARGUMENT},
        StatusCase{"null_skeleton_before_bad_text",
                   [](Call& c) {
                       c.skeleton = nullptr;
                       c.text = "q";
                   },
                   ZUMAVO_WS_SDK_E_ARGUMENT},
        StatusCase{"null_skeleton_without_fill",
                   [](Call& c) {
                       // The skeleton is required only when vertices are to be filled in; the text
                       // and the output buffer are required either way.
                       c.skeleton = nullptr;
                       c.fill = false;
                   },
                   ZUMAVO_WS_SDK_OK},
        StatusCase{"null_left_first_with_count", [](Call& c) { c.left.first = nullptr; },
                   ZUMAVO_WS_SDK_E_ARGUMENT},
        StatusCase{"null_right_second_with_count", [](Call& c) { c.right.second = nullptr; },
                   ZUMAVO_WS_SDK_E_ARGUMENT},
        StatusCase{"null_empty_list",
                   [](Call& c) {
                       // A null list is fine as long as its count is 0. The four bottom corners in
                       // the other list still describe the foot.
                       c.right.second = nullptr;
                       c.right.second_count = 0;
                   },
                   ZUMAVO_WS_SDK_OK},
        StatusCase{"bad_text_before_foot_points",
                   [](Call& c) {
                       keep_one_left_point(c);
                       c.text = "xy";
                   },
                   ZUMAVO_WS_SDK_E_COORDINATE_TEXT},
        StatusCase{"one_left_point", keep_one_left_point, ZUMAVO_WS_SDK_E_FOOT_POINTS},
        StatusCase{"no_right_points",
                   [](Call& c) {
                       // Null lists with zero counts are valid arguments, so the fault reported is
                       // the lack of points.
                       c.right = {nullptr, 0, nullptr, 0};
                   },
                   ZUMAVO_WS_SDK_E_FOOT_POINTS},
        StatusCase{"left_points_coincide",
                   [](Call& c) {
                       // Eight points are enough in number, but they all share one spot, so the
                       // foot has no length.
                       c.avatar.left_first.assign(4, Vec3f{0.1f, 0, 0.1f});
                       c.avatar.left_second.assign(4, Vec3f{0.1f, 0, 0.1f});
                       c.refresh_points();
                   },
                   ZUMAVO_WS_SDK_E_FOOT_POINTS},
        StatusCase{"right_points_differ_only_in_height",
                   [](Call& c) {
                       // The points rise along y only, so seen from above they fall on one spot
                       // and the sole has no length.
                       c.avatar.right_first = {{-0.1f, 0, 0}, {-0.1f, 0.02f, 0}};
                       c.avatar.right_second = {{-0.1f, 0.04f, 0}, {-0.1f, 0.06f, 0}};
                       c.refresh_points();
                   },
                   ZUMAVO_WS_SDK_E_FOOT_POINTS},
        StatusCase{"nan_foot_point", [](Call& c) { c.avatar.left_second[2].y = nan; },
                   ZUMAVO_WS_SDK_E_FOOT_POINTS},
        StatusCase{"infinite_foot_point", [](Call& c) { c.avatar.right_first[0].x = -inf; },
                   ZUMAVO_WS_SDK_E_FOOT_POINTS},
        StatusCase{"nan_pelvis", [](Call& c) { c.avatar.joint(SkeletonJoint::pelvis).x = nan; },
                   ZUMAVO_WS_SDK_E_FOOT_POINTS},
        StatusCase{"nan_foot_joint", [](Call& c) { c.avatar.joint(SkeletonJoint::right_foot).z = nan; },
                   ZUMAVO_WS_SDK_E_FOOT_POINTS},
        StatusCase{"pelvis_between_the_ankles",
                   [](Call& c) { c.avatar.joint(SkeletonJoint::pelvis) = {0, 0.08f, -0.05f}; },
                   ZUMAVO_WS_SDK_E_FOOT_POINTS},
        StatusCase{"sole_beyond_float_range",
                   [](Call& c) {
                       // A foot as long as floats allow, along a diagonal of the
                       // axes and nearly as wide: one edge at the ball lies
                       // beyond the largest float.
                       c.avatar.left_first = {{-3.4e38f, 0, -3.4e38f}, {3.4e38f, 0, 3.4e38f}};
                       c.avatar.left_second = {{-3e38f, 0, 3e38f}, {3e38f, 0, -3e38f}};
                       c.refresh_points();
                   },
                   ZUMAVO_WS_SDK_E_FOOT_POINTS}),
    [](const ::testing::TestParamInfo<StatusCase>& row) { return std::string(row.param.name); });

}  // namespace
