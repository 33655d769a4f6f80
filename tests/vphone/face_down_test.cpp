// A phone lying level, screen down: the library's azimuth against the truth's.
//
// There the library's decomposition has no heading of the phone's z axis (the
// matrix's N2 and E2 are 0, so that heading is taken as 0) and the rotation
// about that axis, which now points up instead of down, is read with the
// opposite sense: the azimuth comes out as minus the heading of the bottom
// edge. Turning the phone clockwise on the table turns the azimuth
// anticlockwise, and a tilt of a degree brings the two back together. That is
// no convention that the truth could follow (a convention would hold at every
// attitude): it is what the orientation formulas themselves answer at their
// singular attitude. So face-down rests are no holds in the summary; they are
// scored on a line of their own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "compasslib/compass.h"
#include "vphone/model/model.h"

namespace vphone {
namespace {

constexpr int16_t kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

double library_azimuth(Vec3s field, Vec3s accel, int16_t* mask) {
  int16_t azimuth = -1, inclination = 0, fieldLength = 0, accelLength = 0, pitch = 0, roll = 0;
  int16_t matrix[9] = {};
  *mask = compute_orientation(field, accel, Vec3s{0, 0, 0}, kIdentity, kIdentity, &azimuth, &inclination,
                              &fieldLength, &accelLength, &pitch, &roll, matrix);
  return azimuth / 64.0;
}

TEST(FaceDown, TheLibraryMirrorsTheHeadingOfALevelScreenDownPhone) {
  // Screen down with the bottom edge heading psi, in the phone frame of
  // frame.h: the field (H, 0, -V) of a flat phone facing north becomes
  // (-H cos psi, H sin psi, V), gravity (0, 0, 1) g.
  struct Case {
    int psi;
    Vec3s field;
    double library;  // degrees
  };
  const Case cases[] = {
      {0, {-300, 0, 500}, 0},      {30, {-260, 150, 500}, 330}, {90, {0, 300, 500}, 270},
      {135, {212, 212, 500}, 225}, {180, {300, 0, 500}, 180},  {270, {0, -300, 500}, 90},
  };
  const Vec3s accel{0, 0, 720};
  for (const Case& c : cases) {
    int16_t mask = 0;
    const double library = library_azimuth(c.field, accel, &mask);
    EXPECT_EQ(mask, 3) << c.psi;
    EXPECT_NEAR(angle_difference(library, c.library), 0, 0.5) << "heading " << c.psi;
    // The truth of the same attitude is the heading of the bottom edge.
    const Attitude truth = attitude_from_rotation(rotation_from_attitude({double(c.psi), 180, 0}));
    EXPECT_NEAR(angle_difference(truth.azimuth, c.psi), 0, 1e-9) << c.psi;
    // The two part by twice the heading: no fixed offset of convention.
    EXPECT_NEAR(angle_difference(angle_difference(library, truth.azimuth), -2.0 * c.psi), 0, 0.5) << c.psi;
  }
}

TEST(FaceDown, ATiltOfADegreeBringsTheTwoTogether) {
  WorldConfig world;
  for (int psi : {30, 135, 270}) {
    for (const Attitude a : {Attitude{double(psi), 179, 0}, Attitude{double(psi), 180, 1}}) {
      const Mat3 r = rotation_from_attitude(a);
      const Vec3d f = field_in_phone(world, r), g = gravity_in_phone(r);
      const double k = 600.0 / world.fieldMicroTesla;
      auto i16 = [](double v) { return static_cast<int16_t>(std::lround(v)); };
      int16_t mask = 0;
      const double library = library_azimuth(Vec3s{i16(f.x * k), i16(f.y * k), i16(f.z * k)},
                                             Vec3s{i16(g.x * 720), i16(g.y * 720), i16(g.z * 720)}, &mask);
      EXPECT_NEAR(angle_difference(library, attitude_from_rotation(r).azimuth), 0, 2.0)
          << "heading " << psi << " pitch " << a.pitch << " roll " << a.roll;
    }
  }
}

}  // namespace
}  // namespace vphone
