#include "motion/motion_generator.hpp"

#include "wire/frame_codec.hpp"
#include "wire/skeleton.hpp"

#include <maths/vec3_quat.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace pose_service {
namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;
constexpr double degree = std::numbers::pi / 180.0;

using maths::Quat;

// Rotation by angle (radians) about the unit axis (ax, ay, az).
Quat about_axis(double ax, double ay, double az, double angle) {
    return maths::axis_angle({ax, ay, az}, angle);
}

Quat about_x(double angle) { return about_axis(1, 0, 0, angle); }
Quat about_z(double angle) { return about_axis(0, 0, 1, angle); }

// A rotation as the wire's floats x, y, z, w. Adding 0 turns a -0 on the axes
// the rotation leaves alone into 0.
void put_floats(Quat q, float* xyzw) {
    xyzw[0] = static_cast<float>(q.x + 0.0);
    xyzw[1] = static_cast<float>(q.y + 0.0);
    xyzw[2] = static_cast<float>(q.z + 0.0);
    xyzw[3] = static_cast<float>(q.w + 0.0);
}

// The legs move in the body's side view: rotations about x only, so each
// point of a leg keeps its x and we work with (y, z), y up and z forward.
struct Side {
    double y = 0, z = 0;
};
constexpr Side operator+(Side a, Side b) { return {a.y + b.y, a.z + b.z}; }
constexpr Side operator-(Side a, Side b) { return {a.y - b.y, a.z - b.z}; }
constexpr Side scaled(Side a, double k) { return {a.y * k, a.z * k}; }
// Turned by angle about +x: a positive angle turns +y towards +z.
Side turned(Side a, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    return {a.y * c - a.z * s, a.y * s + a.z * c};
}
// The angle that turns a's direction onto b's.
double angle_from(Side a, Side b) { return std::atan2(a.y * b.z - a.z * b.y, a.y * b.y + a.z * b.z); }
double length(Side a) { return std::hypot(a.y, a.z); }

// The sample avatar's left leg at rest (sample_data/avatar_parsed_data.json;
// the right one mirrors it across x): pelvis, hip, knee, ankle, toe joint.
constexpr Side rest_pelvis{0.95, 0.0};
constexpr Side rest_hip{0.88, -0.005};
constexpr Side rest_knee{0.50, 0.01};
constexpr Side rest_ankle{0.08, 0.0};
constexpr Side rest_toe{0.025, 0.13};
constexpr double rest_ankle_x = 0.11;  // out from the pelvis

constexpr Side hip_offset = rest_hip - rest_pelvis;
constexpr Side thigh = rest_knee - rest_hip;
constexpr Side shin = rest_ankle - rest_knee;
constexpr Side foot = rest_toe - rest_ankle;
// The toes' tip, half a foot on from the toe joint as receivers draw it (a
// BVH's End Site). At rest it is the lowest point of the foot, 2.5 mm under
// the floor, so a flat foot stands that much higher than at rest.
constexpr Side toe_tip = scaled(foot, 0.5);
constexpr double flat_ankle_height = -(rest_toe.y + toe_tip.y - rest_ankle.y);
// Where the sole's back edge meets the floor, 5 cm behind the ankle.
constexpr Side heel{-flat_ankle_height, -0.05};

// One gait cycle of a foot, as fractions from its heel strike: the heel
// lands with the toes raised and the foot rolls flat; it stays flat until
// the heel lifts and the foot turns about the toe joint, the toes flat on
// the floor; then it swings. The other foot is half a cycle later, so both
// are down from 0 to 0.12 and from 0.5 to 0.62 (double support).
constexpr double flat_from = 0.08;
constexpr double heel_off = 0.42;
constexpr double toe_off = 0.62;
constexpr double strike_pitch = -18 * degree;  // toes up
constexpr double toe_off_pitch = 40 * degree;  // heel up
// In swing the foot's lowest point clears the floor by up to this much.
constexpr double swing_clearance = 0.06;

double ease(double w) {
    w = std::clamp(w, 0.0, 1.0);
    return w * w * (3 - 2 * w);
}

struct FootPose {
    Side ankle;        // in the pelvis's frame, heights from the floor
    double pitch = 0;  // of the foot, about x from flat (positive lifts the heel)
    double toe = 0;    // toe joint's bend
};

// The lowest of the foot's heel, toe joint and toe tip below the ankle.
double lowest_below_ankle(double pitch, double toe) {
    const Side toe_joint = turned(foot, pitch);
    const Side tip = toe_joint + turned(toe_tip, pitch + toe);
    return std::min({turned(heel, pitch).y, toe_joint.y, tip.y});
}

// A two-bone leg in the side view reaching from the hip to the ankle: the
// hip's and knee's local angles about x. Out of reach it stretches straight.
struct LegAngles {
    double hip = 0, knee = 0;
};
const double thigh_length = length(thigh);
const double shin_length = length(shin);
const double rest_knee_bend = angle_from(thigh, shin);
LegAngles solve_leg(Side hip_to_ankle) {
    const double l1 = thigh_length, l2 = shin_length;
    const double d = length(hip_to_ankle);
    const double cos_bend = std::clamp((d * d - l1 * l1 - l2 * l2) / (2 * l1 * l2), -1.0, 1.0);
    LegAngles a;
    a.knee = std::acos(cos_bend) - rest_knee_bend;  // the knee bends the shin backwards only
    a.hip = angle_from(thigh + turned(shin, a.knee), hip_to_ankle);
    return a;
}

// Where a foot is at fraction u of its cycle while on the floor: fixed on the
// floor while the body passes over it at `speed`; the flat foot's ankle is at
// flat_ankle_z when the heel rocker ends.
FootPose stance_pose(double u, double speed, double cycle_seconds, double flat_ankle_z) {
    const double flat_z = flat_ankle_z - speed * cycle_seconds * (u - flat_from);
    FootPose p;
    if (u < flat_from) {  // turning about the heel
        p.pitch = strike_pitch * (1 - ease(u / flat_from));
        p.ankle = Side{0, flat_z + heel.z} - turned(heel, p.pitch);
    } else if (u < heel_off) {
        p.ankle = {flat_ankle_height, flat_z};
    } else {  // turning about the toe joint, the toes staying flat
        p.pitch = toe_off_pitch * ease((u - heel_off) / (toe_off - heel_off));
        p.toe = -p.pitch;
        p.ankle = Side{flat_ankle_height + foot.y, flat_z + foot.z} - turned(foot, p.pitch);
    }
    return p;
}

// Where a foot is at fraction u of its cycle while in the air: from where it
// left the floor to where the heel lands, clearing the floor; the toes
// straighten early, the foot levels later. Forward, relative to the pelvis:
// it leaves keeping up with the body, so as not to trail out of the leg's
// reach, and lands still moving forward at a quarter of the walking speed.
FootPose swing_pose(double u, const FootPath& f, double cycle_seconds) {
    const double w = (u - toe_off) / (1 - toe_off);
    const double end_rate = -0.75 * f.speed * cycle_seconds * (1 - toe_off);
    const double w2 = w * w, w3 = w2 * w;
    const double z = (2 * w3 - 3 * w2 + 1) * f.toe_off_ankle_z + (3 * w2 - 2 * w3) * f.strike_ankle_z +
                     (w3 - w2) * end_rate;
    FootPose p;
    p.pitch = toe_off_pitch + (strike_pitch - toe_off_pitch) * ease(w / 0.7);
    p.toe = -toe_off_pitch * (1 - ease(w / 0.4));
    const double lift = swing_clearance * std::pow(std::sin(std::numbers::pi * w), 2);
    p.ankle = {lift - lowest_below_ankle(p.pitch, p.toe), z};
    return p;
}

// Where a foot is at fraction u of its cycle, from its heel strike.
FootPose foot_pose(double u, const FootPath& f, double cycle_seconds) {
    if (u < toe_off) return stance_pose(u, f.speed, cycle_seconds, f.flat_ankle_z);
    return swing_pose(u, f, cycle_seconds);
}

// The height of the pelvis at fraction left_u of the gait cycle: it bobs
// twice a cycle, lowest at each heel strike.
double pelvis_height(const WalkShape& shape, double left_u) {
    return shape.pelvis_height_m + shape.bob_m * std::cos(2 * two_pi * (left_u - 0.25));
}

// The pelvis (the root) at `seconds` into the walk: on the circle at height
// pelvis_y, facing along the way it walks; then turned about the circle's
// centre by the performer's heading and moved with the centre to its place.
void place_pelvis(const WalkShape& shape, double seconds, double pelvis_y, const Performer& performer,
                  QuatMsg& msg) {
    // Position on the circle, the angle measured from +x towards +z.
    const double lap = two_pi * seconds / shape.lap_seconds;
    const double x = shape.radius_m * std::cos(lap), z = shape.radius_m * std::sin(lap);
    // A yaw of -heading about +y, as the root's below; exact for performer 0.
    const double c = std::cos(performer.heading), s = std::sin(performer.heading);
    msg.trans[0] = static_cast<float>(performer.centre_x_m + (x * c - z * s));
    msg.trans[1] = static_cast<float>(pelvis_y);
    msg.trans[2] = static_cast<float>(performer.centre_z_m + (x * s + z * c));

    // Velocity points along (-sin lap, 0, cos lap); a yaw of -lap about +y
    // turns the forward axis +z onto it.
    const Quat root = about_axis(0, 1, 0, -lap - performer.heading);
    msg.root_quat_xyzw[0] = root.x;
    msg.root_quat_xyzw[1] = root.y;
    msg.root_quat_xyzw[2] = root.z;
    msg.root_quat_xyzw[3] = root.w;
}

// The joint rotations, in the order of the frame's joint quaternions.
using JointRotations = std::array<Quat, wire::joint_count>;
constexpr std::size_t row(wire::Joint joint) { return wire::quaternion_index(joint); }
using enum wire::Joint;

struct LegJoints {
    wire::Joint hip, knee, ankle, toes;
};
constexpr LegJoints left_leg{left_hip, left_knee, left_ankle, left_foot};
constexpr LegJoints right_leg{right_hip, right_knee, right_ankle, right_foot};

// Bends a leg from its hip, the pelvis at height pelvis_y, so that its foot
// lies as p says.
void pose_leg(const LegJoints& leg, const FootPose& p, double pelvis_y, JointRotations& joints) {
    const LegAngles a = solve_leg(p.ankle - Side{pelvis_y + hip_offset.y, hip_offset.z});
    joints[row(leg.hip)] = about_x(a.hip);
    joints[row(leg.knee)] = about_x(a.knee);
    joints[row(leg.ankle)] = about_x(p.pitch - a.hip - a.knee);
    joints[row(leg.toes)] = about_x(p.toe);
}

// Each arm swings against its own leg: back while that foot is forward (heel
// strike), forward while it pushes off, the elbow bending more in front. The
// trunk twists with the legs.
void pose_trunk_and_arms(double left_u, JointRotations& joints) {
    const double left_back = std::cos(two_pi * left_u);
    joints[row(spine1)] = about_axis(0, 1, 0, 4 * degree * left_back);
    joints[row(left_shoulder)] = about_x(16 * degree * left_back);
    joints[row(right_shoulder)] = about_x(-16 * degree * left_back);
    joints[row(left_collar)] = about_z(-5 * degree);
    joints[row(right_collar)] = about_z(5 * degree);
    joints[row(left_elbow)] = about_x(-(15 + 12 * std::max(0.0, -left_back)) * degree);
    joints[row(right_elbow)] = about_x(-(15 + 12 * std::max(0.0, left_back)) * degree);
}

// The head nods once per step.
void pose_head(double left_u, JointRotations& joints) {
    joints[row(head)] = about_x(2 * degree * std::sin(2 * two_pi * left_u));
}

// The joint rotations into the frame's pose data, ahead of its sequence number.
void put_joints(const JointRotations& joints, QuatMsg& msg) {
    std::array<float, wire::joint_count * 4> floats{};
    for (std::size_t j = 0; j < joints.size(); ++j) put_floats(joints[j], &floats[4 * j]);
    static_assert(sizeof(floats) <= sizeof(msg.pose_data));
    std::memcpy(msg.pose_data, floats.data(), sizeof(floats));
}

}  // namespace

MotionGenerator::MotionGenerator(WalkShape shape) : shape_(shape) {
    const double turn_rate = two_pi / shape_.lap_seconds;
    // The centre of the circle is on the walker's right.
    const std::array<double, 2> radius{shape_.radius_m + rest_ankle_x, shape_.radius_m - rest_ankle_x};
    for (std::size_t side = 0; side < 2; ++side) {
        FootPath& f = feet_[side];
        f.speed = turn_rate * radius[side];
        // The flat part of the stance is centred under the hip.
        f.flat_ankle_z = hip_offset.z + f.speed * shape_.gait_cycle_seconds * (heel_off - flat_from) / 2;
        f.strike_ankle_z = stance_pose(0, f.speed, shape_.gait_cycle_seconds, f.flat_ankle_z).ankle.z;
        f.toe_off_ankle_z =
            stance_pose(toe_off, f.speed, shape_.gait_cycle_seconds, f.flat_ankle_z).ankle.z;
    }
}

void MotionGenerator::fill(double clock_seconds, const Performer& performer, QuatMsg& msg) const noexcept {
    const double seconds = performer.pace * clock_seconds + performer.lead_seconds;
    const double cycles = seconds / shape_.gait_cycle_seconds;
    const double left_u = cycles - std::floor(cycles);  // from the left heel strike
    const double right_u = left_u < 0.5 ? left_u + 0.5 : left_u - 0.5;
    const double pelvis_y = pelvis_height(shape_, left_u);
    place_pelvis(shape_, seconds, pelvis_y, performer, msg);

    JointRotations joints{};
    pose_leg(left_leg, foot_pose(left_u, feet_[0], shape_.gait_cycle_seconds), pelvis_y, joints);
    pose_leg(right_leg, foot_pose(right_u, feet_[1], shape_.gait_cycle_seconds), pelvis_y, joints);
    pose_trunk_and_arms(left_u, joints);
    pose_head(left_u, joints);
    put_joints(joints, msg);
}

}  // namespace pose_service
