// Frames of the virtual phone and the truth angles it reports.
//
// This is the one place where the conventions are written down; every model
// (world, motion, the chips) and the truth recorded beside each report go
// through the functions below.
//
// Frames
//   Phone frame: x toward the top edge, y toward the left edge, z out of the
//   screen (right-handed).
//   World frame: north, west, up (right-handed). North is magnetic north: the
//   daemon applies no declination, so every truth angle is taken against it.
//   A rotation R (phone to world) has the phone's axes as its columns:
//   world = R * phone, phone = R^T * world.
//
// Vectors the compass library sees
//   Gravity: the direction in which gravity pulls, in the phone frame. A phone
//   lying flat, screen up, reads (0, 0, -1) g, which the library sees as
//   (0, 0, -720).
//   Field: the Earth's field in the phone frame. In the world it points north
//   and, in the northern hemisphere, down: (H, 0, -V) with H = B cos(dip),
//   V = B sin(dip). Flat and facing north the phone sees the same (H, 0, -V).
//
// Truth angles (degrees), from the gravity direction g = R^T (0, 0, -1):
//   pitch = atan2(gx, s * sqrt(gy^2 + gz^2)), s = +1 when gz <= 0 else -1:
//     the angle of the top edge below the horizontal, gx = sin(pitch); beyond
//     +-90 degrees the screen faces down. Range -180..180.
//   roll = atan2(-gy, sqrt(gx^2 + gz^2)): the angle of the right edge below the
//     horizontal, gy = -sin(roll). Range -90..90. Hence |sin roll| <= |cos pitch|.
//   azimuth: the clockwise heading (east = 90) of the phone once it has been
//     levelled by the smallest tilt. R = Rz_up(-azimuth) * S, where S is the
//     smallest rotation (about an axis perpendicular to g) that turns g into
//     straight down. For a flat phone it is the heading of the top edge; for a
//     phone turned screen down over its top edge it is the heading of the
//     bottom edge. Range 0..360.
//   When g points straight up (screen down, level) the smallest rotation is not
//   unique; S is then the half turn about the phone's y axis, the limit of a
//   phone pitched forward past 90 degrees.
//   These are exactly the angles the library's orientation formulas compute on
//   exact vectors, screen-down attitudes included.
//
// Real phones' recordings (recorded_world.h, vphone/scenario/recording.h)
//   Device frame of iOS and Android alike: x toward the right edge, y toward
//   the top edge, z out of the screen. Into the phone frame above:
//   phone = (device y, -device x, device z), device = kPhoneToDevice * phone.
//   A recorded orientation turns the device's axes into a world frame of x
//   toward true north, z up and y = z x x toward the west: the world frame
//   above with true north for magnetic north, so the phone's own azimuth is
//   the daemon's plus the declination (magnetic north east of true north).
//   Accelerometers: iOS reads the pull of gravity, (0, 0, -1) g face up, as
//   the gravity above; Android the push that holds the phone up, (0, 0, +1) g
//   (or 9.81 m/s^2) face up, its negative. Each file's units and signs are a
//   row of kRecordingConventions.
#pragma once

#include <array>
#include <cstddef>

namespace vphone {

struct Vec3d {
  double x = 0;
  double y = 0;
  double z = 0;
};

// Phone attitude in degrees, in the conventions above: azimuth 0..360
// clockwise from magnetic north, pitch -180..180, roll -90..90.
struct Attitude {
  double azimuth = 0;
  double pitch = 0;
  double roll = 0;
};

// Row-major 3x3 matrix; the default is the identity.
struct Mat3 {
  std::array<double, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};
  double at(int row, int col) const { return m[static_cast<std::size_t>(row * 3 + col)]; }
};

Mat3 mat_mul(const Mat3& a, const Mat3& b);
Mat3 transpose(const Mat3& a);
Vec3d apply(const Mat3& a, const Vec3d& v);
// Right-handed rotation by angleDeg about the unit vector axis.
Mat3 rotation_about(const Vec3d& axis, double angleDeg);
Mat3 rotation_x(double angleDeg);
Mat3 rotation_y(double angleDeg);
Mat3 rotation_z(double angleDeg);

// World vector into the phone frame of rotation r (r^T * w), and back.
Vec3d world_to_phone(const Mat3& r, const Vec3d& world);
Vec3d phone_to_world(const Mat3& r, const Vec3d& phone);

// Gravity direction, unit length, in the phone frame of rotation r.
Vec3d gravity_direction(const Mat3& r);

// S: the smallest rotation that turns the unit vector g (phone frame) into
// straight down (0, 0, -1); the half turn about y when g points straight up.
Mat3 levelling_rotation(const Vec3d& g);

// Phone-to-world rotation of an attitude. Pitch and roll describe the
// gravity direction (gx = sin pitch, gy = -sin roll); a pair with
// |sin roll| > |cos pitch| has no such direction and is taken with
// |sin roll| = |cos pitch| (the phone standing on its side edge).
Mat3 rotation_from_attitude(const Attitude& attitude);
// The truth angles of a phone-to-world rotation.
Attitude attitude_from_rotation(const Mat3& r);

// Angle in degrees between the screen's outward normal and straight down: 0
// for a phone lying level screen down, 180 for one lying level screen up. The
// azimuth is singular at 0 (the smallest levelling tilt is not unique) and
// changes fast with the direction of tilt close to it: a daemon's heading is
// only meaningful some degrees away from it.
double screen_down_angle(const Mat3& r);

// Signed difference a - b of two angles in degrees, in -180..180.
double angle_difference(double a, double b);

}  // namespace vphone
