#include "files/euler_zxy.hpp"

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

namespace {

// angle plus the whole turns that bring it nearest `to`.
double nearest_turn(double angle, double to) noexcept { return angle - 360.0 * std::round((angle - to) / 360.0); }

EulerZxy nearest_turns(const EulerZxy& e, const EulerZxy& to) noexcept {
    return {nearest_turn(e.z_deg, to.z_deg), nearest_turn(e.x_deg, to.x_deg), nearest_turn(e.y_deg, to.y_deg)};
}

double squared_distance(const EulerZxy& a, const EulerZxy& b) noexcept {
    const double dz = a.z_deg - b.z_deg, dx = a.x_deg - b.x_deg, dy = a.y_deg - b.y_deg;
    return dz * dz + dx * dx + dy * dy;
}

// Within this of x = ±90° the rotation no longer tells z and y apart (a
// billionth of a radian: far below the file's six decimals).
constexpr double lock_cosine = 1e-9;

}  // namespace

EulerZxy nearest_euler_zxy(Quat q, const EulerZxy& previous) noexcept {
    const EulerZxy e = euler_zxy(q);
    EulerZxy best = nearest_turns(e, previous);
    const EulerZxy flipped = nearest_turns({e.z_deg + 180.0, 180.0 - e.x_deg, e.y_deg + 180.0}, previous);
    if (squared_distance(flipped, previous) < squared_distance(best, previous)) best = flipped;
    const double x = best.x_deg / deg;
    if (std::abs(std::cos(x)) < lock_cosine) {
        // Rz(z)·Rx(90°)·Ry(y) = Rz(z + y)·Rx(90°); at −90° it is Rz(z − y)·Rx(−90°).
        const double sign = std::sin(x) > 0 ? 1.0 : -1.0;
        const double fixed = best.z_deg + sign * best.y_deg;
        const double was = previous.z_deg + sign * previous.y_deg;
        const double change = nearest_turn(fixed, was) - was;
        best.z_deg = previous.z_deg + change / 2;
        best.y_deg = previous.y_deg + sign * change / 2;
    }
    return best;
}

Quat quat_from_euler_zxy(const EulerZxy& e) noexcept {
    return axis_angle(Vec3{0, 0, 1}, e.z_deg / deg) * axis_angle(Vec3{1, 0, 0}, e.x_deg / deg) *
           axis_angle(Vec3{0, 1, 0}, e.y_deg / deg);
}

}  // namespace relay
