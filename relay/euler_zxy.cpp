#include "euler_zxy.hpp"

#include <cmath>
#include <numbers>

namespace relay {
namespace {

constexpr double deg = 180.0 / std::numbers::pi;

// Into (−180°, 180°].
double wrapped(double degrees) noexcept {
    double r = std::remainder(degrees, 360.0);
    if (r <= -180.0) r += 360.0;
    return r;
}

}  // namespace

// With half angles a = z/2, b = x/2, c = y/2, q = qz·qx·qy has
//   w + x = cos(a+c)(cos b + sin b)    z + y = sin(a+c)(cos b + sin b)
//   w − x = cos(a−c)(cos b − sin b)    z − y = sin(a−c)(cos b − sin b)
// For x in [−90°, 90°] both scale factors are >= 0, so a+c and a−c are
// plain atan2s and b follows from the two scales. Near x = +90° the second
// scale vanishes: a−c is then poorly known, but it also barely moves the
// rotation, which stays exact; likewise a+c near x = −90°.
EulerZxy euler_zxy(Quat q) noexcept {
    q = normalized(q);
    const double sum = std::atan2(q.z + q.y, q.w + q.x);   // a + c
    const double diff = std::atan2(q.z - q.y, q.w - q.x);  // a − c
    const double plus = std::hypot(q.z + q.y, q.w + q.x);  // cos b + sin b
    const double minus = std::hypot(q.z - q.y, q.w - q.x); // cos b − sin b
    const double b = std::atan2(plus - minus, plus + minus);
    return {wrapped((sum + diff) * deg), wrapped(2 * b * deg), wrapped((sum - diff) * deg)};
}

Quat quat_from_euler_zxy(const EulerZxy& e) noexcept {
    return axis_angle({0, 0, 1}, e.z_deg / deg) * axis_angle({1, 0, 0}, e.x_deg / deg) *
           axis_angle({0, 1, 0}, e.y_deg / deg);
}

}  // namespace relay
