// The BVH angles: for any rotation, Rz(z)·Rx(x)·Ry(y) built from the angles
// is the rotation itself, to rounding, near gimbal lock too.
#include "rotation_oracle.hpp"

#include <files/euler_zxy.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using relay_test::largest_difference;
using relay_test::matrix_of;
using relay_test::matrix_of_zxy_degrees;

// The quaternion of Rz(z)·Rx(x)·Ry(y) from the half-angle product, written
// out here rather than taken from the relay.
relay::Quat quat_of_zxy_degrees(double z, double x, double y) {
    // Half of each angle in radians: 90 degrees becomes pi/4. The a, b and c pairs belong to z, x
    // and y.
    const double r = std::numbers::pi / 360;
    const double ca = std::cos(z * r), sa = std::sin(z * r), cb = std::cos(x * r), sb = std::sin(x * r),
                 cc = std::cos(y * r), sc = std::sin(y * r);
    // Components run x, y, z, w. With z = y = 0 and x = 90 this gives {0.7071, 0, 0, 0.7071}.
    return {ca * sb * cc - sa * cb * sc, ca * cb * sc + sa * sb * cc, sa * cb * cc + ca * sb * sc,
            ca * cb * cc - sa * sb * sc};
}

void expect_exact(relay::Quat q, const std::string& what) {
    const relay::EulerZxy e = relay::euler_zxy(q);
    // Matrices are compared rather than angles, since at gimbal lock many triples give one
    // rotation, and q and -q share a matrix.
    EXPECT_LE(largest_difference(matrix_of_zxy_degrees(e.z_deg, e.x_deg, e.y_deg), matrix_of(q.x, q.y, q.z, q.w)),
              1e-13)
        << what << " -> z " << e.z_deg << " x " << e.x_deg << " y " << e.y_deg;
    EXPECT_GE(e.x_deg, -90.0) << what;
    EXPECT_LE(e.x_deg, 90.0) << what;
    // The turns exclude -180 but allow 180, so a half turn has a single spelling.
    EXPECT_GT(e.z_deg, -180.0) << what;
    EXPECT_LE(e.z_deg, 180.0) << what;
    EXPECT_GT(e.y_deg, -180.0) << what;
    EXPECT_LE(e.y_deg, 180.0) << what;
}

struct AnglesCase {
    double z, x, y;
};

TEST(EulerZxy, RebuildsTheRotationOfKnownAngles) {
    // An x past 90 has to come back folded: {25, 90 + 1e-6, 40} is the same rotation as {-155, 90
    // - 1e-6, -140}.
    const AnglesCase cases[] = {
        {0, 0, 0}, {30, 0, 0}, {0, 30, 0}, {0, 0, 30}, {10, 20, 30}, {-170, 45, 120}, {179.9, -60, -179.9},
        // gimbal lock and its neighbourhood
        {25, 90, 40}, {25, -90, 40}, {25, 90 - 1e-6, 40}, {25, 90 + 1e-6, 40}, {25, -90 + 1e-6, 40},
        {25, -90 - 1e-6, 40}, {-120, 89.999, 75}, {-120, -89.999, 75}, {170, 89.999, -170},
        {0, 90 - 1e-9, 0}, {180, 90, 180}};
    for (const AnglesCase& c : cases) {
        const std::string what = "z " + std::to_string(c.z) + " x " + std::to_string(c.x) + " y " + std::to_string(c.y);
        const relay::Quat q = quat_of_zxy_degrees(c.z, c.x, c.y);
        expect_exact(q, what);
        expect_exact({-q.x, -q.y, -q.z, -q.w}, what + " (negated)");
        // At x = 90 only z + y is determined, so {25, 90, 40} equals {65, 90, 0}; at -90 only z -
        // y is.
        if (std::abs(c.x) < 89) {
            // Away from the lock the angles themselves come back.
            const relay::EulerZxy e = relay::euler_zxy(q);
            EXPECT_NEAR(e.z_deg, c.z, 1e-9) << what;
            EXPECT_NEAR(e.x_deg, c.x, 1e-9) << what;
            EXPECT_NEAR(e.y_deg, c.y, 1e-9) << what;
        }
    }
}

TEST(EulerZxy, RebuildsRandomRotationsAndRandomNearLockOnes) {
    std::mt19937_64 random(20261217);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> angle(-180, 180), tiny(-1e-5, 1e-5);
    for (int i = 0; i < 20000; ++i) {
        // Four normal draws, normalized, spread evenly over all rotations.
        expect_exact(normalized(relay::Quat{normal(random), normal(random), normal(random), normal(random)}), "random");
        // Even passes sit at -90 and odd ones at 90, up to 1e-5 degrees to either side.
        const double x = (i % 2 ? 90.0 : -90.0) + tiny(random);
        expect_exact(quat_of_zxy_degrees(angle(random), x, angle(random)), "near lock x " + std::to_string(x));
        // EXPECT failures don't stop the loop, so this ends it after the first bad pass instead of
        // reporting thousands.
        if (HasFailure()) return;
    }
}

TEST(EulerZxy, AnUnnormalizedQuaternionIsItsDirection) {
    expect_exact({0.2, 0.4, -0.6, 1.8}, "length 2");
}

}  // namespace
