// Field scaling and azimuth smoothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <random>

#include "compasslib/compass.h"
#include "compasslib/test_points.h"

namespace {

using test_points::vec_eq;

// Tests scale_field and smooth_azimuth with tables of worked values, then with sweeps against a
// reference. scale_field goes through x, y and z in turn, removes the offset, multiplies by the
// nominal sensitivity over the axis sensitivity, and stops at the first sensitivity outside 50 to
// 2048. smooth_azimuth moves the old angle part of the way to the new one on a circle of 23040
// units. Outputs of the scaling cases start from this marker, so an axis that was not written can
// be told from one that was.
constexpr Vec3s kUntouched{-111, -222, -333};

// A failure on a later axis leaves the earlier ones already written, so the output must not be
// used unless the result is 1. The sensitivity is a divisor: 1000 * 800 / 784 = 1020.4 gives 1020,
// and 100 * 800 / 2048 = 39.06 gives 39.
TEST(ScaleField, WorkedValues) {
  struct Case {
    Vec3s field;
    Vec3s offset;
    int16_t sens[3];
    int16_t result;
    Vec3s out;
    const char* note;
  };
  const Case cases[] = {
      {{100, -100, 0}, {0, 0, 0}, {800, 800, 800}, 1, {100, -100, 0}, "nominal sensitivity passes unchanged"},
      {{1000, 1000, 1000}, {0, 0, 0}, {784, 818, 800}, 1, {1020, 978, 1000}, "1000 * 800 / 784 and / 818"},
      {{500, 500, 500}, {-20, 20, 500}, {800, 800, 800}, 1, {520, 480, 0}, "the offset is removed first"},
      {{-2048, 2032, 0}, {32000, -32000, 0}, {800, 800, 800}, 1, {31487, -31503, 0},
       "differences 31488 and -31504 kept in 16 bits; this far out the Q15 ratio 32767 / 32768 costs a unit"},
      {{100, 100, 100}, {0, 0, 0}, {50, 2048, 400}, 1, {1600, 39, 200}, "50 and 2048 are accepted"},
      {{100, 100, 100}, {0, 0, 0}, {800, 49, 800}, 0, {100, -222, -333}, "49 on y: x written, y and z untouched"},
      {{100, 100, 100}, {0, 0, 0}, {800, 800, 2049}, 0, {100, 100, -333}, "2049 on z"},
      {{100, 100, 100}, {0, 0, 0}, {-800, 800, 800}, 0, {-111, -222, -333}, "negative on x: nothing written"},
  };
  for (const auto& c : cases) {
    Vec3s out = kUntouched;
    EXPECT_EQ(scale_field(c.field, c.offset, c.sens, 800, &out), c.result) << c.note;
    EXPECT_TRUE(vec_eq(out, c.out)) << c.note;
  }
}

TEST(ScaleField, RoundsTheScaledDifferenceToTheNearestUnit) {
  // Over the chip's sensitivities and the fields a raw byte minus an offset
  // can give, the result is the exactly scaled value rounded, give or take
  // the one unit lost to the truncated Q15 ratio.
  for (int16_t sens = 784; sens <= 818; ++sens) {
    for (int32_t f = -4096; f <= 4096; f += 7) {
      // y carries the negated field, so each pass checks the rounding for both signs. That is why
      // exact is added for y below.
      const Vec3s field{static_cast<int16_t>(f), static_cast<int16_t>(-f), 0};
      const int16_t s3[3] = {sens, sens, sens};
      Vec3s out{};
      ASSERT_EQ(scale_field(field, Vec3s{0, 0, 0}, s3, 800, &out), 1);
      const double exact = f * 800.0 / sens;
      ASSERT_LE(std::fabs(out.x - exact), 1.0) << f << " / " << sens;
      ASSERT_LE(std::fabs(out.y + exact), 1.0) << f << " / " << sens;
    }
  }
  // With the nominal sensitivity the chip's whole field range passes exactly.
  for (int32_t f = -8192; f <= 8192; ++f) {
    const int16_t s3[3] = {800, 800, 800};
    Vec3s out{};
    scale_field(Vec3s{static_cast<int16_t>(f), 0, 0}, Vec3s{0, 0, 0}, s3, 800, &out);
    // Equal sensitivities give the ratio 32767 / 32768, which loses f / 32768 of a unit. At 8192
    // that is 0.25, which rounding restores; at 31488, in the table above, it is 0.96 and costs a
    // whole unit.
    ASSERT_EQ(out.x, f);
  }
}

// The difference is first taken the short way round. Below 455 units the step is a sixteenth,
// rounded on the magnitude, so 7 units give 0 and 8 give 1 in both directions; from 455 on it is
// half, rounded down. From 40 to 23000 the short way is -80, so the step is -5 and the result 35.
TEST(SmoothAzimuth, WorkedValues) {
  struct Case {
    int16_t new_az, old_az, expected;
    const char* note;
  };
  const Case cases[] = {
      {100, 0, 6, "slow step: (4096 * 100 + 32768) >> 16"},
      {0, 100, 94, "the same the other way"},
      {1000, 0, 500, "fast step: half the difference"},
      {23000, 40, 35, "the short way across 0"},
      {11520, 0, 17280, "half a turn reads as -11520: fast step backwards"},
      {0, 11520, 5760, ""},
      {7, 0, 0, "dead band: 1..7 units give step 0"},
      {1, 0, 0, ""},
      {8, 0, 1, "8 units give 1"},
      {0, 8, 7, ""},
      {454, 0, 28, "454 still takes the slow step"},
      {455, 0, 227, "455 takes the fast step"},
      {-454, 0, 23040 - 28, "and the same backwards"},
      {-455, 0, 23040 - 227, ""},
      {5000, 5000, 5000, "no change"},
      {-1, 100, 94, "new = -1 behaves as 23039: 101 units back, slow step of 6"},
      {23039, 100, 94, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(smooth_azimuth(c.new_az, c.old_az, 4128), c.expected)
        << "(" << c.new_az << ", " << c.old_az << "): " << c.note;
  }
}

TEST(SmoothAzimuth, MovesTheShortWayWithinTheTurn) {
  // The fixed seed makes a failing pair come up again on the next run.
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> any(-32768, 32767);
  for (int i = 0; i < 50000; ++i) {
    const auto n = static_cast<int16_t>(any(rng));
    const auto o = static_cast<int16_t>(any(rng));
    const int16_t got = smooth_azimuth(n, o, 4128);
    ASSERT_TRUE(got >= 0 && got <= 23039) << n << ", " << o;
    EXPECT_EQ(got, smooth_azimuth(wrap_angle(n, 0), wrap_angle(o, 0), 4128)) << "only the angle modulo a turn counts";
    // Signed distances on the circle from old to new and from old to the result.
    const int d = wrap_angle(n - o, 1);
    const int moved = wrap_angle(got - o, 1);
    // Half the distance is the largest step, with one unit allowed for rounding. Together with the
    // sign test below, this means the result cannot pass the new angle or leave the short way.
    ASSERT_LE(std::abs(moved), std::abs(d) / 2 + 1) << n << ", " << o;
    // No movement at all is allowed because of the dead band. An exact half turn reads as -11520,
    // so it has to move backwards.
    ASSERT_TRUE(moved == 0 || (moved > 0) == (d > 0)) << n << ", " << o;
  }
}

}  // namespace
