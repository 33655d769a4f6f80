// Rotations and truth angles of the virtual phone (conventions in frame.h).
#include "vphone/model/frame.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vphone {
namespace {

// Converts between rotation matrices, which take phone vectors to a world whose z axis points up,
// and attitude angles. A rotation is split into a levelling turn, fixed by gravity as the phone
// sees it, followed by a twist about the vertical that carries the azimuth. rotation_from_attitude
// composes the two and attitude_from_rotation takes them apart, so both must go on using the same
// levelling_rotation.
constexpr double kRadPerDeg = std::numbers::pi / 180.0;
constexpr double kDegPerRad = 180.0 / std::numbers::pi;

double norm(const Vec3d& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

}  // namespace

Mat3 mat_mul(const Mat3& a, const Mat3& b) {
  // Written out (the compiler kept the loops), each entry summed from 0 in the
  // order k = 0, 1, 2, so that every bit stays as the loops gave it.
  const auto entry = [&a, &b](size_t r, size_t c) {
    // The leading 0.0 turns a sum of negative zeros into positive zero.
    return 0.0 + a.m[r * 3] * b.m[c] + a.m[r * 3 + 1] * b.m[3 + c] + a.m[r * 3 + 2] * b.m[6 + c];
  };
  Mat3 out;
  out.m = {entry(0, 0), entry(0, 1), entry(0, 2), entry(1, 0), entry(1, 1),
           entry(1, 2), entry(2, 0), entry(2, 1), entry(2, 2)};
  return out;
}

Mat3 transpose(const Mat3& a) {
  Mat3 out;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out.m[static_cast<size_t>(r * 3 + c)] = a.at(c, r);
  }
  return out;
}

Vec3d apply(const Mat3& a, const Vec3d& v) {
  return {a.at(0, 0) * v.x + a.at(0, 1) * v.y + a.at(0, 2) * v.z,
          a.at(1, 0) * v.x + a.at(1, 1) * v.y + a.at(1, 2) * v.z,
          a.at(2, 0) * v.x + a.at(2, 1) * v.y + a.at(2, 2) * v.z};
}

// The axis must have unit length, or the result is no rotation. Positive angles turn
// counterclockwise: rotation_z(90) takes x to y.
Mat3 rotation_about(const Vec3d& axis, double angleDeg) {
  const double c = std::cos(angleDeg * kRadPerDeg);
  const double s = std::sin(angleDeg * kRadPerDeg);
  const double k = 1 - c;
  const double x = axis.x, y = axis.y, z = axis.z;
  Mat3 out;
  out.m = {c + x * x * k,     x * y * k - z * s, x * z * k + y * s,  //
           y * x * k + z * s, c + y * y * k,     y * z * k - x * s,  //
           z * x * k - y * s, z * y * k + x * s, c + z * z * k};
  return out;
}

Mat3 rotation_x(double angleDeg) { return rotation_about({1, 0, 0}, angleDeg); }
Mat3 rotation_y(double angleDeg) { return rotation_about({0, 1, 0}, angleDeg); }
Mat3 rotation_z(double angleDeg) { return rotation_about({0, 0, 1}, angleDeg); }

// The transpose stands in for the inverse, which holds only while r is a pure rotation.
Vec3d world_to_phone(const Mat3& r, const Vec3d& world) { return apply(transpose(r), world); }
Vec3d phone_to_world(const Mat3& r, const Vec3d& phone) { return apply(r, phone); }

Vec3d gravity_direction(const Mat3& r) { return world_to_phone(r, {0, 0, -1}); }

Mat3 levelling_rotation(const Vec3d& g) {
  // Axis g x down, angle between g and down.
  const Vec3d axis{-g.y, g.x, 0};
  const double s = norm(axis);
  const double c = -g.z;
  // With g vertical the axis has no direction and dividing by s would fail. For g straight up any
  // horizontal axis would level it; the choice of y settles which azimuth results.
  if (s < 1e-15) {
    if (c > 0) return Mat3{};
    return rotation_y(180);
  }
  return rotation_about({axis.x / s, axis.y / s, 0}, std::atan2(s, c) * kDegPerRad);
}

Mat3 rotation_from_attitude(const Attitude& attitude) {
  const double cp = std::cos(attitude.pitch * kRadPerDeg);
  const double gx = std::sin(attitude.pitch * kRadPerDeg);
  double gy = -std::sin(attitude.roll * kRadPerDeg);
  // A unit vector leaves gy at most |cos(pitch)|. Pitch 60 with roll 45 asks for -0.707 but gets
  // -0.5, which reads back as roll 30.
  if (std::fabs(gy) > std::fabs(cp)) gy = std::copysign(std::fabs(cp), gy);
  const double rest = std::max(0.0, 1 - gx * gx - gy * gy);
  // The screen faces down (gz > 0) exactly when cos(pitch) < 0.
  const double gz = cp < 0 ? std::sqrt(rest) : -std::sqrt(rest);
  const Mat3 s = levelling_rotation({gx, gy, gz});
  return mat_mul(rotation_z(-attitude.azimuth), s);
}

Attitude attitude_from_rotation(const Mat3& r) {
  const Vec3d g = gravity_direction(r);
  // The sign carries pitch past 90 when the screen faces down: pitch 120 has g.x 0.866 and g.z
  // 0.5, and atan2(0.866, -0.5) returns 120.
  const double s = g.z <= 0 ? 1.0 : -1.0;
  Attitude a;
  a.pitch = std::atan2(g.x, s * std::sqrt(g.y * g.y + g.z * g.z)) * kDegPerRad;
  a.roll = std::atan2(-g.y, std::sqrt(g.x * g.x + g.z * g.z)) * kDegPerRad;
  // Twist part: Rz_up(-azimuth) = R * S^T.
  const Mat3 twist = mat_mul(r, transpose(levelling_rotation(g)));
  double az = -std::atan2(twist.at(1, 0), twist.at(0, 0)) * kDegPerRad;
  if (az < 0) az += 360;
  // A tiny negative angle plus 360 can round to exactly 360, which this folds to 0.
  if (az >= 360) az -= 360;
  a.azimuth = az;
  return a;
}

double screen_down_angle(const Mat3& r) {
  // The screen normal in the world is r's third column.
  const double horizontal = std::sqrt(r.at(0, 2) * r.at(0, 2) + r.at(1, 2) * r.at(1, 2));
  // Runs from 0 with the screen straight down to 180 straight up; atan2 stays accurate near both
  // ends, where an arc cosine would not.
  return std::atan2(horizontal, -r.at(2, 2)) * kDegPerRad;
}

double angle_difference(double a, double b) {
  // fmod keeps the sign of a - b, so either correction may be needed: 10 against 350 gives -340,
  // then 20. Exactly 180 and -180 both stay as they are.
  double d = std::fmod(a - b, 360.0);
  if (d > 180) d -= 360;
  if (d < -180) d += 360;
  return d;
}

}  // namespace vphone
