// The virtual phone's truth against the compass library: the field and gravity
// that the models put in the phone frame, handed to the library's orientation
// computation, give back the truth angles of the attitude that produced them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "compasslib/compass.h"
#include "vphone/model.h"

namespace vphone {
namespace {

constexpr int16_t kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

int16_t to_int16(double v) { return static_cast<int16_t>(std::lround(v)); }

struct Library {
  int16_t mask = 0;
  double azimuth = 0, pitch = 0, roll = 0;  // degrees
};

// Field scaled to a length of 600, gravity at 720 per g, as the measurement
// cycle hands them over.
Library library_orientation(const WorldConfig& world, const Mat3& rotation) {
  const Vec3d f = field_in_phone(world, rotation);
  const Vec3d g = gravity_in_phone(rotation);
  const double k = 600.0 / world.fieldMicroTesla;
  const Vec3s field{to_int16(f.x * k), to_int16(f.y * k), to_int16(f.z * k)};
  const Vec3s accel{to_int16(g.x * 720), to_int16(g.y * 720), to_int16(g.z * 720)};
  int16_t azimuth = -1, inclination = 0, fieldLength = 0, accelLength = 0, pitch = 0, roll = 0;
  int16_t matrix[9] = {};
  Library out;
  out.mask = compute_orientation(field, accel, Vec3s{0, 0, 0}, kIdentity, kIdentity, &azimuth, &inclination,
                                 &fieldLength, &accelLength, &pitch, &roll, matrix);
  out.azimuth = azimuth / 64.0;
  out.pitch = pitch / 64.0;
  out.roll = roll / 64.0;
  return out;
}

void expect_truth(const WorldConfig& world, const Mat3& rotation, const std::string& what) {
  const Attitude truth = attitude_from_rotation(rotation);
  const Library lib = library_orientation(world, rotation);
  const std::string where = what + " (truth " + std::to_string(truth.azimuth) + ", " +
                            std::to_string(truth.pitch) + ", " + std::to_string(truth.roll) + ")";
  ASSERT_EQ(lib.mask, 3) << where;
  EXPECT_NEAR(angle_difference(lib.azimuth, truth.azimuth), 0, 1.0) << "azimuth " << lib.azimuth << where;
  EXPECT_NEAR(angle_difference(lib.pitch, truth.pitch), 0, 1.0) << "pitch " << lib.pitch << where;
  EXPECT_NEAR(lib.roll, truth.roll, 1.0) << "roll " << lib.roll << where;
}

TEST(TruthRoundTrip, HoldsGiveTheirAnglesBack) {
  const Attitude holds[] = {
      {0, 0, 0},     {90, 0, 0},    {180, 0, 0},   {270, 0, 0},    {45, 20, 0},
      {300, -35, 0}, {10, 0, 30},   {200, 0, -45}, {135, 40, 25},  {225, -50, -30},
      {60, 80, 5},   {330, -85, 0}, {120, 120, 0}, {20, -140, 15}, {250, 160, -10},
      {75, 178, 0},  {75, 180, 3},  {5, 10, 80},   {359, 30, -55},
  };
  for (double dip : {60.0, 20.0, -45.0}) {
    WorldConfig world;
    world.inclinationDeg = dip;
    for (const Attitude& a : holds) {
      expect_truth(world, rotation_from_attitude(a), "hold, dip " + std::to_string(dip));
    }
  }
}

TEST(TruthRoundTrip, ExactlyFaceDownLevelHasNoHeading) {
  // Lying exactly level, screen down, the phone has no smallest levelling tilt
  // and the library's decomposition has no heading of the z axis: the two
  // azimuths part (the library mirrors it), while pitch and roll still agree.
  // A tilt of a degree or two in any direction is enough for them to agree
  // again (see the holds above).
  const WorldConfig world;
  const Mat3 r = rotation_from_attitude({75, 180, 0});
  const Library lib = library_orientation(world, r);
  EXPECT_NEAR(std::fabs(lib.pitch), 180, 1.0);
  EXPECT_NEAR(lib.roll, 0, 1.0);
  EXPECT_NEAR(lib.azimuth, 360 - 75, 1.0);
}

TEST(TruthRoundTrip, AlongTheFigureEight) {
  const WorldConfig world;
  MotionConfig motion;
  MotionSegment s;
  s.kind = MotionKind::FigureEight;
  s.duration = 20;
  s.attitude = {70, 10, 0};
  motion.segments = {s};
  for (double t = 0; t < 20; t += 0.1) {
    expect_truth(world, rotation_at(motion, t), "figure-eight t=" + std::to_string(t));
  }
}

}  // namespace
}  // namespace vphone
