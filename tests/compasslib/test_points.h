// Point generators and the vector assertion shared by the library's tests
// (doubles in tests only).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "compasslib/compass.h"

namespace test_points {

inline constexpr double kPi = 3.14159265358979323846;

// Uniform double in [0, 1) from the raw engine output (portable across
// standard libraries, unlike the distributions).
inline double unit(std::mt19937& rng) { return static_cast<double>(rng()) / 4294967296.0; }

inline Vec3s rounded(double x, double y, double z) {
  return Vec3s{static_cast<int16_t>(std::lround(x)), static_cast<int16_t>(std::lround(y)),
               static_cast<int16_t>(std::lround(z))};
}

inline bool same(const Vec3s& a, const Vec3s& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// EXPECT_TRUE(vec_eq(got, want)) names both vectors when they differ.
inline ::testing::AssertionResult vec_eq(const Vec3s& got, const Vec3s& want) {
  if (same(got, want)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << got.x << ", " << got.y << ", " << got.z << "), want ("
                                       << want.x << ", " << want.y << ", " << want.z << ")";
}

// n points spread over the whole sphere (uniform in direction) around (cx, cy, cz),
// each rounded to integers, with uniform noise of +-noise on every component.
inline std::vector<Vec3s> sphere_points(int n, double radius, double cx, double cy, double cz, double noise,
                                        uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Vec3s> pts;
  for (int i = 0; i < n; ++i) {
    const double z = 2.0 * unit(rng) - 1.0;
    const double phi = 2.0 * kPi * unit(rng);
    const double r = std::sqrt(1.0 - z * z);
    auto jitter = [&] { return noise * (2.0 * unit(rng) - 1.0); };
    pts.push_back(rounded(cx + radius * r * std::cos(phi) + jitter(), cy + radius * r * std::sin(phi) + jitter(),
                          cz + radius * z + jitter()));
  }
  return pts;
}

// Row-major 3 x 3 matrices of doubles and their product.
using Mat = std::array<std::array<double, 3>, 3>;
inline Mat mul(const Mat& a, const Mat& b) {
  Mat r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
  return r;
}

}  // namespace test_points
