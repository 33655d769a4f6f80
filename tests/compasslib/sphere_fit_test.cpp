// Sphere fit and its fixed-point Cholesky solver: worked values, fits of
// synthetic spheres against their true centre and radius, and the plane
// thickness of flat and thick point sets. Doubles appear in this test only,
// to generate points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "compasslib/compass.h"
#include "compasslib/test_points.h"

namespace {

using namespace test_points;

// n points on a circle of the given radius in the plane through the origin
// with normal (1, 2, 3) / |.| (tilted out of every axis plane); every other
// point lifted by +offset and the rest by -offset along the normal.
std::vector<Vec3s> tilted_ring(int n, double radius, double offset) {
  const double nn = std::sqrt(14.0);
  const double nx = 1 / nn, ny = 2 / nn, nz = 3 / nn;
  // Two unit vectors spanning the plane.
  const double ux = 2 / std::sqrt(5.0), uy = -1 / std::sqrt(5.0), uz = 0;
  const double vx = ny * uz - nz * uy, vy = nz * ux - nx * uz, vz = nx * uy - ny * ux;
  std::vector<Vec3s> pts;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * kPi * i / n;
    const double lift = (i % 2 == 0) ? offset : -offset;
    pts.push_back(rounded(radius * (std::cos(a) * ux + std::sin(a) * vx) + lift * nx,
                          radius * (std::cos(a) * uy + std::sin(a) * vy) + lift * ny,
                          radius * (std::cos(a) * uz + std::sin(a) * vz) + lift * nz));
  }
  return pts;
}

TEST(CholeskySolver, WorkedThreeByThreeExample) {
  // A = (1000, 100, 50; 100, 2000, 30; 50, 30, 1500), rhs (300, -200, 100):
  // x = (2526, -956, 472), where 8192 times the exact solution is about
  // (2529, -953, 481).
  int16_t a[9] = {1000, 100, 50, 100, 2000, 30, 50, 30, 1500};
  int16_t high[3] = {0, 0, 0}, low[3] = {0, 0, 0};
  ASSERT_EQ(cholesky_factor(a, 3, high, low), 1);
  // Diagonal and upper triangle keep their values.
  EXPECT_EQ(a[0], 1000);
  EXPECT_EQ(a[1], 100);
  EXPECT_EQ(a[2], 50);
  EXPECT_EQ(a[4], 2000);
  EXPECT_EQ(a[5], 30);
  EXPECT_EQ(a[8], 1500);
  const int16_t rhs[3] = {300, -200, 100};
  int16_t x[3] = {0, 0, 0};
  cholesky_solve(a, 3, high, low, rhs, x);
  EXPECT_EQ(x[0], 2526);
  EXPECT_EQ(x[1], -956);
  EXPECT_EQ(x[2], 472);
}

TEST(CholeskySolver, FactorHoldsScaledLowerTriangle) {
  // In real terms the entries below the diagonal hold L * 2^6.5 for A = L L^T.
  int16_t a[9] = {1000, 100, 50, 100, 2000, 30, 50, 30, 1500};
  int16_t high[3], low[3];
  ASSERT_EQ(cholesky_factor(a, 3, high, low), 1);
  const double l00 = std::sqrt(1000.0);
  const double l10 = 100 / l00, l20 = 50 / l00;
  const double l11 = std::sqrt(2000 - l10 * l10);
  const double l21 = (30 - l20 * l10) / l11;
  const double scale = std::pow(2.0, 6.5);
  EXPECT_NEAR(a[3], l10 * scale, 2);
  EXPECT_NEAR(a[6], l20 * scale, 2);
  EXPECT_NEAR(a[7], l21 * scale, 2);
}

TEST(CholeskySolver, TwoByTwoSolvesTopLeftPart) {
  // Row length stays 3; the third row and column are ignored.
  int16_t a[9] = {4000, 1000, 77, 1000, 3000, 77, 77, 77, 77};
  int16_t high[3], low[3];
  ASSERT_EQ(cholesky_factor(a, 2, high, low), 1);
  const int16_t rhs[3] = {500, -700, 0};
  int16_t x[3] = {0, 0, 0};
  cholesky_solve(a, 2, high, low, rhs, x);
  // Exact: (4000 x0 + 1000 x1 = 500, 1000 x0 + 3000 x1 = -700) times 8192.
  const double det = 4000.0 * 3000 - 1000.0 * 1000;
  EXPECT_NEAR(x[0], 8192 * (500.0 * 3000 - 1000 * -700.0) / det, 8);
  EXPECT_NEAR(x[1], 8192 * (4000.0 * -700 - 1000 * 500.0) / det, 8);
}

TEST(CholeskySolver, NonPositivePivotFails) {
  struct Case {
    const char* what;
    int16_t a[9];
    int16_t n;
  };
  const Case cases[] = {
      {"first pivot zero", {0, 1, 1, 1, 100, 1, 1, 1, 100}, 3},
      {"first pivot negative", {-5, 1, 1, 1, 100, 1, 1, 1, 100}, 2},
      {"second pivot negative", {100, 200, 10, 200, 100, 10, 10, 10, 100}, 3},
      {"third pivot negative", {100, 0, 100, 0, 100, 0, 100, 0, 50}, 3},
  };
  for (const Case& c : cases) {
    int16_t a[9];
    for (int i = 0; i < 9; ++i) a[i] = c.a[i];
    int16_t high[3], low[3];
    EXPECT_EQ(cholesky_factor(a, c.n, high, low), 0) << c.what;
  }
  // At a failing second pivot the first column below the diagonal is already
  // overwritten with the factor.
  int16_t a[9] = {100, 200, 10, 200, 100, 10, 10, 10, 100};
  int16_t high[3], low[3];
  ASSERT_EQ(cholesky_factor(a, 3, high, low), 0);
  EXPECT_NEAR(a[3], 200 / std::sqrt(100.0) * std::pow(2.0, 6.5), 2);
  EXPECT_NEAR(a[6], 10 / std::sqrt(100.0) * std::pow(2.0, 6.5), 2);
}

TEST(NormalEquations, RejectsTooManyOrFlatPoints) {
  // More than 32 points: result 0 and nothing written.
  const std::vector<Vec3s> many = sphere_points(33, 500, 0, 0, 0, 0, 1);
  int16_t m[9], rhs[3];
  for (int16_t& v : m) v = 1234;
  for (int16_t& v : rhs) v = 1234;
  EXPECT_EQ(build_normal_equations(many.data(), 33, m, rhs), 0);
  for (int16_t v : m) EXPECT_EQ(v, 1234);
  for (int16_t v : rhs) EXPECT_EQ(v, 1234);

  Vec3s centre{7, 7, 7};
  int16_t radius = 99, spread = 55;
  EXPECT_EQ(fit_sphere(many.data(), 33, &centre, m, &radius, &spread), 0);
  EXPECT_EQ(centre.x, 0);
  EXPECT_EQ(centre.y, 0);
  EXPECT_EQ(centre.z, 0);
  EXPECT_EQ(radius, 0);
  EXPECT_EQ(spread, 55);  // left as it was

  // All x components zero: Sxx = 0, the samples do not move on x.
  std::vector<Vec3s> flat = sphere_points(24, 500, 0, 0, 0, 0, 2);
  for (Vec3s& p : flat) p.x = 0;
  EXPECT_EQ(build_normal_equations(flat.data(), 24, m, rhs), 0);
  EXPECT_EQ(m[0], 0);
  EXPECT_EQ(fit_sphere(flat.data(), 24, &centre, m, &radius, &spread), 0);
  EXPECT_EQ(radius, 0);
}

TEST(NormalEquations, CommonShiftPutsLargestValueInRange) {
  // The largest of the twelve outputs lies in 4096..8191 after scaling.
  const double radii[] = {320, 600, 960};
  uint32_t seed = 10;
  for (double r : radii) {
    const std::vector<Vec3s> pts = sphere_points(24, r, 30, -20, 10, 2, seed++);
    int16_t m[9], rhs[3];
    ASSERT_EQ(build_normal_equations(pts.data(), 24, m, rhs), 4) << r;
    int largest = 0;
    for (int16_t v : m) largest = std::max(largest, std::abs(static_cast<int>(v)));
    for (int16_t v : rhs) largest = std::max(largest, std::abs(static_cast<int>(v)));
    EXPECT_GE(largest, 4096) << r;
    EXPECT_LT(largest, 8192) << r;
    // Symmetric.
    EXPECT_EQ(m[1], m[3]);
    EXPECT_EQ(m[2], m[6]);
    EXPECT_EQ(m[5], m[7]);
  }
}

TEST(SphereFit, RecoversCentreAndRadiusOfWholeSpheres) {
  struct Case {
    double radius;
    double cx, cy, cz;
    double noise;
    int n;
    int tolerance;
  };
  // Centres as the estimation sees them: samples less the middle of their
  // bounding box, so within some tens of units of the origin.
  const Case cases[] = {
      {320, 0, 0, 0, 0, 24, 2},    {512, 0, 0, 0, 0, 24, 2},      {600, 25, -40, 12, 0, 32, 2},
      {960, -30, 18, 45, 0, 16, 2}, {320, 10, 20, -30, 3, 24, 4},  {600, -50, 30, 20, 3, 24, 4},
      {800, 40, -60, -25, 4, 32, 4}, {960, 60, 50, -40, 4, 20, 4}, {450, -20, -35, 60, 2, 16, 4},
  };
  uint32_t seed = 100;
  for (const Case& c : cases) {
    for (int rep = 0; rep < 5; ++rep) {
      const std::vector<Vec3s> pts = sphere_points(c.n, c.radius, c.cx, c.cy, c.cz, c.noise, seed++);
      Vec3s centre{};
      int16_t m[9], radius = 0, spread = -1;
      ASSERT_EQ(fit_sphere(pts.data(), static_cast<int16_t>(c.n), &centre, m, &radius, &spread), 4)
          << "radius " << c.radius << " rep " << rep;
      EXPECT_NEAR(centre.x, c.cx, c.tolerance) << "radius " << c.radius << " rep " << rep;
      EXPECT_NEAR(centre.y, c.cy, c.tolerance) << "radius " << c.radius << " rep " << rep;
      EXPECT_NEAR(centre.z, c.cz, c.tolerance) << "radius " << c.radius << " rep " << rep;
      EXPECT_NEAR(radius, c.radius, c.tolerance) << "radius " << c.radius << " rep " << rep;
      // Spread: a few units from rounding, the fixed-point centre and noise.
      EXPECT_GE(spread, 0);
      EXPECT_LE(spread, 8 + 4 * c.noise) << "radius " << c.radius << " rep " << rep;
    }
  }
}

TEST(SphereFit, RadiusIsRootMeanSquareDistance) {
  // Points at distances 300, 400 and 500 from the centre (10, 20, 30): RMS
  // sqrt(500000 / 3) = 408.2, rounded 408; spread 500 - 300.
  const Vec3s pts[] = {{310, 20, 30}, {10, 420, 30}, {10, 20, 530}};
  int16_t radius = -1, spread = -1;
  fit_radius(pts, 3, Vec3s{10, 20, 30}, 4, &radius, &spread);
  EXPECT_EQ(radius, 408);
  EXPECT_EQ(spread, 200);
  // Any other fit result gives 0 and 0.
  fit_radius(pts, 3, Vec3s{0, 0, 0}, 0, &radius, &spread);
  EXPECT_EQ(radius, 0);
  EXPECT_EQ(spread, 0);
}

TEST(SphereFit, RadiusRoundsHalfUpAfterRoundingTheTotal) {
  // One point from the centre, so the radius is its rounded distance. With
  // n = 1, k = 2048 and the root is taken of ((d + 64) >> 7) * 2048:
  //   d = 250560 (488, 104, 40): 1957 * 2048 = 4007936, root 2002, (2002 + 2) >> 2 = 501;
  //     without the + 64 the root is 2001 (500), and truncating 2002 also gives 500.
  //   d = 250305 (500, 4, 17): 1956 * 2048 = 4005888, root 2001, (2001 + 2) >> 2 = 500;
  //     rounding 2001 up would give 501.
  struct Case {
    Vec3s point;
    int16_t radius;
  };
  const Case cases[] = {{{488, 104, 40}, 501}, {{-488, -104, -40}, 501}, {{500, 4, 17}, 500}};
  for (const Case& c : cases) {
    int16_t radius = -1, spread = -1;
    fit_radius(&c.point, 1, Vec3s{0, 0, 0}, 4, &radius, &spread);
    EXPECT_EQ(radius, c.radius) << c.point.x << " " << c.point.y << " " << c.point.z;
  }
}

TEST(PlaneThickness, FlatRingIsThinAndLiftedRingIsThick) {
  struct Case {
    double lift;
    int lo, hi;
  };
  const Case cases[] = {
      {0, 0, 1},    // one plane
      {20, 36, 44}, // alternately 20 above and below: about 40
  };
  for (const Case& c : cases) {
    const std::vector<Vec3s> pts = tilted_ring(24, 500, c.lift);
    int16_t m[9], rhs[3];
    build_normal_equations(pts.data(), 24, m, rhs);
    int16_t normal[3] = {0, 0, 0};
    int16_t thickness = -1;
    ASSERT_EQ(plane_thickness(pts.data(), 24, m, normal, &thickness), 1) << c.lift;
    EXPECT_GE(thickness, c.lo) << c.lift;
    EXPECT_LE(thickness, c.hi) << c.lift;
    // The normal points along +-(1, 2, 3) / sqrt(14), length about 2048.
    const double dot = (normal[0] * 1.0 + normal[1] * 2.0 + normal[2] * 3.0) / std::sqrt(14.0);
    EXPECT_NEAR(std::abs(dot), 2048, 8) << c.lift;
  }
}

TEST(PlaneThickness, NormalFollowsEachDominantAxis) {
  // Points on planes perpendicular to x, y and z (slightly tilted): the
  // largest cofactor picks the fixed component.
  const double normals[3][3] = {{1, 0.1, -0.05}, {0.08, 1, 0.1}, {-0.1, 0.05, 1}};
  for (const auto& nrm : normals) {
    const double len = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
    const double n0 = nrm[0] / len, n1 = nrm[1] / len, n2 = nrm[2] / len;
    std::mt19937 rng(5);
    std::vector<Vec3s> pts;
    for (int i = 0; i < 24; ++i) {
      double x = 800 * unit(rng) - 400, y = 800 * unit(rng) - 400, z = 800 * unit(rng) - 400;
      const double d = x * n0 + y * n1 + z * n2;
      x -= d * n0;
      y -= d * n1;
      z -= d * n2;
      pts.push_back(rounded(x, y, z));
    }
    int16_t m[9], rhs[3], normal[3], thickness = -1;
    build_normal_equations(pts.data(), 24, m, rhs);
    ASSERT_EQ(plane_thickness(pts.data(), 24, m, normal, &thickness), 1);
    EXPECT_LE(thickness, 2);  // integer rounding of the points
    EXPECT_NEAR(std::abs(normal[0] * n0 + normal[1] * n1 + normal[2] * n2), 2048, 8);
  }
}

TEST(PlaneThickness, DegenerateMatrixFails) {
  const Vec3s pts[] = {{1, 2, 3}, {4, 5, 6}};
  const int16_t zero[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  // All points on one line: every cofactor is zero.
  const int16_t line[9] = {100, 100, 100, 100, 100, 100, 100, 100, 100};
  int16_t normal[3] = {9, 9, 9}, thickness = 77;
  EXPECT_EQ(plane_thickness(pts, 2, zero, normal, &thickness), 0);
  EXPECT_EQ(plane_thickness(pts, 2, line, normal, &thickness), 0);
  EXPECT_EQ(thickness, 77);
  EXPECT_EQ(normal[0], 9);
}

}  // namespace
