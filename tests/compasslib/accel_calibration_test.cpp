// Three-position accelerometer calibration.
#include <gtest/gtest.h>

#include <cstdint>

#include "compasslib/compass.h"
#include "compasslib/test_points.h"

namespace {

using test_points::vec_eq;

// Takes accel_calibrate through whole readings. On each axis the two closest readings are taken as
// the horizontal pair: their midpoint is the offset, and the third reading's distance from it the
// sensitivity. For x of the first case, 2 and 6 give 4, and 1028 - 4 = 1024.
TEST(AccelCalibrate, WorkedReadings) {
  struct Case {
    Vec3s readings[3];
    Vec3s offset;
    Vec3s sensitivity;
    const char* note;
  };
  const Case cases[] = {
      {{{2, -3, 1030}, {6, 1020, -1}, {1028, 1, 3}},
       {4, -1, 1},
       {1024, 1021, 1029},
       "x pairs P and Q, y pairs R and P (midpoint of 1 and -3), z pairs Q and R"},
      {{{0, -1, -2}, {10, 0, 1}, {20, 700, 700}},
       {5, 0, 0},
       {15, 700, 700},
       "x: equal differences keep the earlier pair; y: midpoint of -1 and 0 rounds up to 0; "
       "z: midpoint of -2 and 1 is 0"},
      {{{-720, 0, 0}, {0, 0, 720}, {0, -720, 0}},
       {0, 0, 0},
       {720, 720, 720},
       "gravity down each axis in turn at 720 per g: the sign does not matter"},
  };
  for (const auto& c : cases) {
    // Start from 99, which no case expects, so an output left unwritten fails even where the
    // expected offset is 0.
    Vec3s offset{99, 99, 99};
    Vec3s sensitivity{99, 99, 99};
    EXPECT_EQ(accel_calibrate(c.readings, &offset, &sensitivity), 1) << c.note;
    EXPECT_TRUE(vec_eq(offset, c.offset)) << c.note;
    EXPECT_TRUE(vec_eq(sensitivity, c.sensitivity)) << c.note;
  }
}

TEST(AccelCalibrate, RecoversTheErrorModelOfSyntheticReadings) {
  // GIVEN an accelerometer reading offset + sensitivity * g per axis, held
  // flat (z vertical), pitched (y vertical) and rolled (x vertical), with a
  // count or two of noise on the horizontal axes
  struct Model {
    int16_t offset[3];
    int16_t sens[3];
    int16_t sign[3];  // which way each axis points when vertical
  };
  const Model models[] = {
      {{0, 0, 0}, {720, 720, 720}, {1, 1, 1}},
      {{35, -60, 12}, {700, 745, 731}, {1, -1, 1}},
      {{-200, 150, -90}, {690, 702, 760}, {-1, -1, -1}},
      {{1000, -1000, 0}, {1500, 1200, 900}, {1, 1, -1}},
  };
  for (const auto& m : models) {
    // Each axis is vertical in exactly one position, which leaves two horizontal readings per axis
    // to pair up.
    const int vertical[3] = {2, 1, 0};  // the axis along gravity in positions 1, 2, 3
    // Indexed by position, then axis. The entries on a vertical axis (2 and -2 among them) are not
    // used, since noise is added only where g is 0.
    const int noise[3][3] = {{1, -1, 0}, {0, 2, -1}, {-2, 0, 1}};
    Vec3s readings[3];
    for (int p = 0; p < 3; ++p) {
      for (int a = 0; a < 3; ++a) {
        const int g = a == vertical[p] ? m.sign[a] : 0;
        vec_at(readings[p], a) = static_cast<int16_t>(m.offset[a] + m.sens[a] * g + (g == 0 ? noise[p][a] : 0));
      }
    }
    // WHEN calibrating
    Vec3s offset{};
    Vec3s sensitivity{};
    ASSERT_EQ(accel_calibrate(readings, &offset, &sensitivity), 1);
    // THEN offset and sensitivity are those of the model within the noise
    for (int a = 0; a < 3; ++a) {
      // The noise moves a midpoint by at most one count. In the second model x reads 36, 35 and
      // 735, so the offset comes out as 36 for 35 and the sensitivity as 699 for 700.
      EXPECT_NEAR(vec_at(offset, a), m.offset[a], 1.5) << "axis " << a;
      EXPECT_NEAR(vec_at(sensitivity, a), m.sens[a], 2.5) << "axis " << a;
    }
  }
}

TEST(AccelAxisPairs, DifferencesMidpointsAndResiduals) {
  // The results are ordered by pair: P with Q, Q with R, R with P. Each residual is the distance
  // of the reading outside the pair from that pair's midpoint, so residual[1] of the first case is
  // |2 - 517| = 515.
  struct Case {
    int16_t p, q, r;
    int16_t diff[3];
    int16_t mid[3];
    int16_t residual[3];
    const char* note;
  };
  const Case cases[] = {
      {2, 6, 1028, {4, 1022, 1026}, {4, 517, 515}, {1024, 515, 509}, "x of the worked readings"},
      {-1, 0, 5, {1, 5, 6}, {0, 3, 2}, {5, 4, 2}, "(-1 + 0 + 1) >> 1 = 0: half rounds up"},
      {-3, -6, -8, {3, 2, 5}, {-4, -7, -5}, {4, 4, 1}, "negative midpoints floor after the +1"},
      {32767, -32768, 0, {1, 32767, 32767}, {0, -16384, 16384}, {0, 16385, 16384},
       "differences wrap in 16 bits before the absolute value: 32767 - (-32768) reads as -1, "
       "-32768 saturates to 32767, 32767 - (-16384) reads as -16385"},
  };
  for (const auto& c : cases) {
    const Vec3s readings[3] = {{c.p, 0, 0}, {c.q, 0, 0}, {c.r, 0, 0}};
    int16_t diff[3], mid[3], residual[3];
    // A failure has to end the test here, because the three arrays start uninitialised and are
    // read below.
    ASSERT_EQ(accel_axis_pairs(readings, 0, diff, mid, residual), 1) << c.note;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(diff[i], c.diff[i]) << c.note << " [" << i << "]";
      EXPECT_EQ(mid[i], c.mid[i]) << c.note << " [" << i << "]";
      EXPECT_EQ(residual[i], c.residual[i]) << c.note << " [" << i << "]";
    }
  }
}

TEST(AccelAxisPairs, RejectsAnAxisOutsideZeroToTwo) {
  const Vec3s readings[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  for (int16_t axis : {int16_t{-1}, int16_t{3}}) {
    // A rejected axis must leave the outputs as they were, and -7 makes any write visible.
    int16_t diff[3] = {-7, -7, -7};
    int16_t mid[3] = {-7, -7, -7};
    int16_t residual[3] = {-7, -7, -7};
    EXPECT_EQ(accel_axis_pairs(readings, axis, diff, mid, residual), 0) << axis;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(diff[i], -7);
      EXPECT_EQ(mid[i], -7);
      EXPECT_EQ(residual[i], -7);
    }
  }
  // Axes 1 and 2 read the y and z components.
  int16_t diff[3], mid[3], residual[3];
  ASSERT_EQ(accel_axis_pairs(readings, 2, diff, mid, residual), 1);
  // The midpoint shows which component was read: x would give 3 and y 4. The difference below is 6
  // on all three axes.
  EXPECT_EQ(mid[0], 5);   // (3 + 6 + 1) >> 1
  EXPECT_EQ(diff[2], 6);  // |9 - 3|
}

}  // namespace
