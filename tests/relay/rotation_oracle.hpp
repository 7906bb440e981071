// Rotation matrices built straight from their definitions, independent of
// the relay's own quaternion code: the yardstick its Euler angles and rig
// are checked against.
#pragma once

#include <array>
#include <cmath>
#include <numbers>

namespace relay_test {

using Matrix = std::array<std::array<double, 3>, 3>;

inline Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) m[i][j] += a[i][k] * b[k][j];
    return m;
}

// The matrix of the unit quaternion x, y, z, w (active, column vectors).
inline Matrix matrix_of(double x, double y, double z, double w) {
    const double n = std::sqrt(x * x + y * y + z * z + w * w);
    x /= n, y /= n, z /= n, w /= n;
    return {{{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
             {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
             {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}}};
}

// Rz(z)·Rx(x)·Ry(y), angles in degrees.
inline Matrix matrix_of_zxy_degrees(double z, double x, double y) {
    const double r = std::numbers::pi / 180;
    const double cz = std::cos(z * r), sz = std::sin(z * r), cx = std::cos(x * r), sx = std::sin(x * r),
                 cy = std::cos(y * r), sy = std::sin(y * r);
    const Matrix rz{{{cz, -sz, 0}, {sz, cz, 0}, {0, 0, 1}}};
    const Matrix rx{{{1, 0, 0}, {0, cx, -sx}, {0, sx, cx}}};
    const Matrix ry{{{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}}};
    return multiply(multiply(rz, rx), ry);
}

inline double largest_difference(const Matrix& a, const Matrix& b) {
    double d = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) d = std::max(d, std::abs(a[i][j] - b[i][j]));
    return d;
}

}  // namespace relay_test
