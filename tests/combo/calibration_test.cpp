// Hard-iron calibration of the combined chip: the integer root, the collector's
// spacing, the tests of one quadruple, the evaluation's decisions and whole
// buffers on a known sphere.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "combo/combo_calibration.h"
#include "combo_test_support.h"

namespace {

using combo_test::fresh_state;
using combo_test::round16;
using combo_test::sample;

struct Point {
  int16_t x, y, z;
};

ComboSample at(const Point& p) { return sample(0, 0, 1024, p.x, p.y, p.z); }

// A state whose buffer holds the points (not through the collector),
// calibrated with offsets (1, 2, 3) on request.
ComboState with_points(const std::vector<Point>& points, bool calibrated = false) {
  ComboState s = fresh_state();
  if (calibrated) {
    set_combo_offsets(&s, 1, 2, 3);
    reset_collection(&s);
  }
  for (size_t i = 0; i < points.size(); ++i) s.points[i] = at(points[i]);
  s.pointCount = static_cast<uint8_t>(points.size());
  return s;
}

// 22 points spread evenly over a sphere (a Fibonacci lattice), rounded to whole
// counts. Successive points lie far apart, so the collector keeps them all.
std::vector<Point> sphere(double cx, double cy, double cz, double radius) {
  std::vector<Point> out;
  const double golden = 3.14159265358979323846 * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < kComboPoints; ++i) {
    const double z = 1.0 - (2.0 * i + 1.0) / kComboPoints;
    const double rho = std::sqrt(1.0 - z * z);
    const double phi = golden * i;
    out.push_back({round16(cx + radius * rho * std::cos(phi)), round16(cy + radius * rho * std::sin(phi)),
                   round16(cz + radius * z)});
  }
  return out;
}

void collect_all(ComboState* s, const std::vector<Point>& points) {
  for (const Point& p : points) {
    const ComboSample c = at(p);
    collect_calibration_point(s, &c);
  }
}

TEST(ComboIsqrt, NewtonRoot) {
  struct Case {
    uint32_t v;
    uint16_t want;
  };
  // Each start value's range: its last value and the first of the next.
  const Case cases[] = {
      {0, 0},           {1, 1},          {2, 1},          {3, 1},          {4, 2},          {8, 2},
      {9, 3},           {15, 3},         {16, 4},         {9999, 99},      {10000, 100},    {99999, 316},
      {100000, 316},    {999999, 999},   {1000000, 1000}, {9999999, 3162}, {10000000, 3162}, {99999999, 9999},
      {100000000, 10000}, {999999999, 31622}, {1000000000, 31622}, {4294836225u, 65535}, {4294967295u, 65535},
  };
  for (const Case& c : cases) EXPECT_EQ(isqrt_newton(c.v), c.want) << c.v;
}

TEST(ComboCollector, KeepsOnlySamplesApartFromTheLastStored) {
  ComboState s = fresh_state();
  collect_all(&s, {{100, 100, 100}});
  EXPECT_EQ(s.pointCount, 1);
  // 16 on every axis is within the spacing (r * 58 / 198 = 16): dropped.
  collect_all(&s, {{116, 84, 116}});
  EXPECT_EQ(s.pointCount, 1);
  // 17 on one axis is apart.
  collect_all(&s, {{100, 100, 117}});
  ASSERT_EQ(s.pointCount, 2);
  EXPECT_EQ(s.points[1].mz, 117);
  // Compared with the last stored sample only: 17 from the first, 0 from the last.
  collect_all(&s, {{100, 100, 117}, {100, 83, 117}});
  EXPECT_EQ(s.pointCount, 3);
}

TEST(ComboQuadruple, PlaneDistanceBoundsAreStrict) {
  // GIVEN the plane through Pc, Pc + (span, 0, 0) and Pc + (0, span, 0) and a
  // fourth point at height dz above it, THEN the distance is |dz| and counts
  // only when 39 < d < 456 (7r/10 and 8r for r = 57). Spans from 256 on give
  // |n|^2 of 2^32 and more (taken as e / 10, N / 100), from about 800 even
  // N / 100 does not fit 32 bits, and a span of 65535 (full-scale readings)
  // overflows the 32-bit cross product.
  struct Case {
    int32_t span;
    int16_t base;  // Pc = (base, base, base)
    int32_t dz;
    bool ok;
  };
  const Case cases[] = {
      {100, 0, 39, false},       {100, 0, 40, true},        {100, 0, 455, true},      {100, 0, 456, false},
      {100, 0, -40, true},       {100, 0, 0, false},        {300, -500, 39, false},   {300, -500, 40, true},
      {300, -500, 455, true},    {300, -500, 456, false},   {1000, 0, 39, false},     {1000, 0, 40, true},
      {1000, 0, 455, true},      {1000, 0, 456, false},     {65535, -32768, 30, false}, {65535, -32768, 100, true},
      {65535, -32768, 500, false},
  };
  for (const Case& c : cases) {
    const int16_t b = c.base;
    const ComboState s =
        with_points({{static_cast<int16_t>(b + c.span), b, b},
                     {b, static_cast<int16_t>(b + c.span), b},
                     {b, b, b},
                     {static_cast<int16_t>(b + c.span / 3), static_cast<int16_t>(b + c.span / 3),
                      static_cast<int16_t>(b + c.dz)}});
    EXPECT_EQ(plane_distance_ok(&s, 0, 1, 2, 3), c.ok) << "span " << c.span << " dz " << c.dz;
  }
  // A degenerate plane (two points the same) is never ok.
  const ComboState flat = with_points({{10, 10, 10}, {10, 10, 10}, {0, 0, 0}, {0, 0, 100}});
  EXPECT_FALSE(plane_distance_ok(&flat, 0, 1, 2, 3));
}

TEST(ComboQuadruple, RadiusBounds) {
  // Bad beyond 4r (d^2 > 51984) and within 4r/5 (d^2 < 2079), from a centre
  // at (10, 20, 30).
  struct Case {
    Point offset;
    bool bad;
  };
  const Case cases[] = {
      {{228, 0, 0}, false}, {{228, 1, 0}, true},  {{0, -228, 0}, false}, {{44, 12, 0}, false},
      {{31, 26, 21}, true}, {{0, 0, 0}, true},    {{100, 100, 100}, false},
  };
  for (const Case& c : cases) {
    ComboState s = with_points({{static_cast<int16_t>(10 + c.offset.x), static_cast<int16_t>(20 + c.offset.y),
                                 static_cast<int16_t>(30 + c.offset.z)}});
    s.candidateCentre[0] = 10;
    s.candidateCentre[1] = 20;
    s.candidateCentre[2] = 30;
    EXPECT_EQ(radius_bad(&s, 0), c.bad) << c.offset.x << " " << c.offset.y << " " << c.offset.z;
  }
}

TEST(ComboQuadruple, SphereCentreOfFourPoints) {
  // Four points exactly 100 counts from (60, -45, 30), along (1, 0, 0),
  // (0.6, 0.8, 0), (0, 0.6, 0.8) and (-0.36, -0.48, -0.8).
  ComboState s = with_points({{160, -45, 30}, {120, 35, 30}, {60, 15, 110}, {24, -93, -50}});
  ASSERT_TRUE(sphere_centre(&s, 0, 1, 2, 3));
  EXPECT_EQ(s.candidateCentre[0], 60);
  EXPECT_EQ(s.candidateCentre[1], -45);
  EXPECT_EQ(s.candidateCentre[2], 30);
  // The eliminations' determinants can vanish for a regular system: with
  // points along (1, 0, 0), (0, 1, 0), (0, 0, 1) and (-1, 0, 0) from the
  // centre, m1 g2 = m2 g1, and the solve fails.
  ComboState symmetric = with_points({{170, -45, 30}, {60, 65, 30}, {60, -45, 140}, {-50, -45, 30}});
  EXPECT_FALSE(sphere_centre(&symmetric, 0, 1, 2, 3));
  // Four points in one plane have no centre.
  ComboState flat = with_points({{0, 0, 0}, {100, 0, 0}, {0, 100, 0}, {100, 100, 0}});
  flat.candidateCentre[0] = 7;
  EXPECT_FALSE(sphere_centre(&flat, 0, 1, 2, 3));
  EXPECT_EQ(flat.candidateCentre[0], 7);
}

TEST(ComboQuadruple, FullScaleReadingsAndFarCentres) {
  // Full-scale readings overflow the 32-bit squared lengths |P|^2 (up to
  // 3 * 32767^2); the centre of a sphere through (0, 0, 0) and (32767, 32767,
  // 32767) is still found.
  ComboState big = with_points({{-11993, 16384, 16384}, {16384, -11993, 16384}, {0, 0, 0}, {32767, 32767, 32767}});
  ASSERT_TRUE(sphere_centre(&big, 0, 1, 2, 3));
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(big.candidateCentre[a], 16384, 2) << "axis " << a;

  // Three points on a circle of radius 30000 and a fourth one count above its
  // plane: the centre lies about 4.5e8 counts away, far outside int16. The
  // solve fails instead of wrapping the centre into the buffer's range.
  ComboState far = with_points({{-30000, 0, 0}, {30000, 0, 0}, {0, 30000, 0}, {1, 1, 1}});
  far.candidateCentre[0] = far.candidateCentre[1] = far.candidateCentre[2] = 5;
  EXPECT_FALSE(sphere_centre(&far, 0, 1, 2, 3));
  EXPECT_EQ(far.candidateCentre[2], 5);

  // A far candidate centre: each difference saturates in 16 bits and d^2
  // (3 * 32767^2) is summed wide, so the point is far, not near.
  ComboState s = with_points({{0, 0, 0}, {32767, 32767, 32767}});
  s.candidateCentre[0] = s.candidateCentre[1] = s.candidateCentre[2] = -32768;
  EXPECT_TRUE(radius_bad(&s, 0));
  EXPECT_TRUE(radius_bad(&s, 1));

  // A whole buffer of full-scale readings: no estimate survives, nothing breaks.
  ComboState all = fresh_state();
  std::vector<Point> extremes;
  for (int i = 0; i < kComboPoints; ++i) {
    const int16_t v[2] = {-32768, 32767};
    extremes.push_back({v[i & 1], v[(i >> 1) & 1], static_cast<int16_t>(v[(i >> 2) & 1] - 1000 * (i >> 3))});
  }
  collect_all(&all, extremes);
  EXPECT_EQ(all.pointCount, 0);
  EXPECT_EQ(is_calibrated(&all), 0);
}

TEST(ComboEvaluation, AcceptanceCounts) {
  // count > acceptance count (15 at first, 62 once calibrated) and x-step sum
  // below (r * count * 112) / 1055: 96 for 16 estimates, 381 for 63.
  struct Case {
    bool calibrated;
    uint16_t count;
    uint32_t xStepSum;
    bool accepted;
  };
  const Case cases[] = {
      {false, 15, 0, false}, {false, 16, 0, true},  {false, 16, 95, true}, {false, 16, 96, false},
      {true, 62, 0, false},  {true, 63, 380, true}, {true, 63, 381, false},
  };
  for (const Case& c : cases) {
    ComboState s = fresh_state();
    if (c.calibrated) set_combo_offsets(&s, 1, 2, 3);
    reset_collection(&s);
    s.estimateCount = c.count;
    s.xStepSum = c.xStepSum;
    // Sums whose means truncate toward zero: -62.5 -> -62, 62.5 -> 62.
    s.centreSums[0] = -1000 * c.count / 16;
    s.centreSums[1] = 1000 * c.count / 16;
    s.centreSums[2] = 17 * c.count;
    EXPECT_EQ(accept_estimates(&s), c.accepted) << c.count << " " << c.xStepSum;
    if (c.accepted) {
      EXPECT_EQ(is_calibrated(&s), 1);
      EXPECT_EQ(s.offset[0], -62);
      EXPECT_EQ(s.offset[1], 62);
      EXPECT_EQ(s.offset[2], 17);
    } else {
      EXPECT_EQ(s.offset[0], c.calibrated ? 1 : 0) << "the offsets stay";
      EXPECT_EQ(is_calibrated(&s), c.calibrated ? 1 : 0);
    }
  }
}

TEST(ComboEvaluation, EarlyStopAfterTheFirstRound) {
  // Only once calibrated: 30 or fewer estimates, or an x-step sum above the
  // limit (187 for 31 estimates).
  struct Case {
    bool calibrated;
    uint16_t count;
    uint32_t xStepSum;
    bool stops;
  };
  const Case cases[] = {
      {false, 0, 0, false},  {false, 4, 1000, false}, {true, 30, 0, true},
      {true, 31, 187, false}, {true, 31, 188, true},  {true, 500, 0, false},
  };
  for (const Case& c : cases) {
    ComboState s = fresh_state();
    if (c.calibrated) set_combo_offsets(&s, 1, 2, 3);
    reset_collection(&s);
    s.estimateCount = c.count;
    s.xStepSum = c.xStepSum;
    EXPECT_EQ(stops_after_first_round(&s), c.stops) << c.calibrated << " " << c.count << " " << c.xStepSum;
  }
}

TEST(ComboEvaluation, SphereGivesItsCentreAndEmptiesTheBuffer) {
  // GIVEN 22 spaced readings on a sphere of 110 counts (48 uT at 2.3 counts per
  // uT) around (60, -45, 30), WHEN the collector takes them, THEN the 22nd
  // evaluates the buffer, the offsets are the centre within rounding, and the
  // buffer is empty again.
  ComboState s = fresh_state();
  collect_all(&s, sphere(60, -45, 30, 110));
  EXPECT_EQ(s.pointCount, 0);
  ASSERT_EQ(is_calibrated(&s), 1);
  EXPECT_NEAR(s.offset[0], 60, 1);
  EXPECT_NEAR(s.offset[1], -45, 1);
  EXPECT_NEAR(s.offset[2], 30, 1);
  EXPECT_EQ(s.acceptanceCount, kRefineAcceptanceCount) << "the stricter counts from now on";
  EXPECT_EQ(s.earlyStopCount, kRefineEarlyStopCount);

  // Once calibrated, a second sphere (the offsets moved) refines them.
  collect_all(&s, sphere(-20, 70, 5, 100));
  EXPECT_EQ(s.pointCount, 0);
  EXPECT_NEAR(s.offset[0], -20, 1);
  EXPECT_NEAR(s.offset[1], 70, 1);
  EXPECT_NEAR(s.offset[2], 5, 1);
}

TEST(ComboEvaluation, CoplanarPointsAreNeverAccepted) {
  std::vector<Point> ring;
  for (int i = 0; i < kComboPoints; ++i) {
    const double phi = 2.0 * 3.14159265358979323846 * i / kComboPoints;
    ring.push_back({round16(60 + 110 * std::cos(phi)), round16(-45 + 110 * std::sin(phi)), 30});
  }
  ComboState s = with_points(ring);
  evaluate_calibration_buffer(&s);
  EXPECT_EQ(s.estimateCount, 0);
  EXPECT_EQ(is_calibrated(&s), 0);
  // Through the collector: the buffer is empty afterwards all the same.
  ComboState c = fresh_state();
  collect_all(&c, ring);
  EXPECT_EQ(c.pointCount, 0);
  EXPECT_EQ(is_calibrated(&c), 0);
}

TEST(ComboEvaluation, CalibratedStateStopsAfterAPoorFirstRound) {
  // GIVEN a sphere whose first point is a disturbance 1000 counts away: no
  // quadruple with point 0 passes, the others do.
  std::vector<Point> points = sphere(60, -45, 30, 110);
  points[0] = {1060, -45, 30};
  // Not calibrated: the whole enumeration runs and calibrates.
  ComboState first = with_points(points);
  evaluate_calibration_buffer(&first);
  EXPECT_GT(first.estimateCount, kFirstAcceptanceCount);
  EXPECT_EQ(is_calibrated(&first), 1);
  // Calibrated: the first round ends the evaluation with no estimate, and
  // the offsets stay.
  ComboState refine = with_points(points, /*calibrated=*/true);
  evaluate_calibration_buffer(&refine);
  EXPECT_EQ(refine.estimateCount, 0);
  EXPECT_EQ(refine.offset[0], 1);
  EXPECT_EQ(refine.offset[2], 3);
}

}  // namespace
