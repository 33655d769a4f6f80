// The daemon's evaluation of a full calibration buffer (per-triple tables, a
// division-free root) against the straightforward one kept beside the tests
// (reference_calibration.h): on noisy spheres, readings over the whole int16
// range and degenerate buffers, from a state not yet calibrated and from a
// calibrated one, every accepted estimate in its order, the sums, the counts,
// the candidate centre and the offsets must be the same. The integer root and
// the arctangent, rewritten without divisions, against the same reference
// forms.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "combo/combo_calibration.h"
#include "combo/combo_heading.h"
#include "combo_test_support.h"
#include "reference_calibration.h"

namespace {

using combo_test::fresh_state;
using Solved = std::vector<combo_reference::Solved>;
using Points = std::vector<std::array<int, 3>>;

int16_t clamp16(double v) { return static_cast<int16_t>(std::lround(std::fmin(32767.0, std::fmax(-32768.0, v)))); }

// Readings around a centre at a radius, in random directions, with Gaussian
// noise.
Points noisy_sphere(std::mt19937& rng, double cx, double cy, double cz, double radius, double noise) {
  std::normal_distribution<double> gauss(0.0, 1.0);
  Points out;
  for (int i = 0; i < kComboPoints; ++i) {
    double d[3] = {gauss(rng), gauss(rng), gauss(rng)};
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    out.push_back({clamp16(cx + radius * d[0] / len + noise * gauss(rng)),
                   clamp16(cy + radius * d[1] / len + noise * gauss(rng)),
                   clamp16(cz + radius * d[2] / len + noise * gauss(rng))});
  }
  return out;
}

Points uniform(std::mt19937& rng, int low, int high) {
  std::uniform_int_distribution<int> u(low, high);
  Points out;
  for (int i = 0; i < kComboPoints; ++i) out.push_back({u(rng), u(rng), u(rng)});
  return out;
}

ComboState state_with(const Points& points, bool calibrated) {
  ComboState s = fresh_state();
  if (calibrated) {
    set_combo_offsets(&s, 12, -40, 7);
    reset_collection(&s);
  }
  for (int i = 0; i < kComboPoints; ++i) {
    s.points[i] = combo_test::sample(0, 0, 1024, static_cast<int16_t>(points[i][0]), static_cast<int16_t>(points[i][1]),
                                     static_cast<int16_t>(points[i][2]));
  }
  s.pointCount = kComboPoints;
  return s;
}

void record(void* context, const int16_t centre[3], bool accepted) {
  static_cast<Solved*>(context)->push_back({{centre[0], centre[1], centre[2]}, accepted});
}

// Evaluates the buffer both ways from both states; returns the count of
// estimates the first (not calibrated) evaluation accepted.
size_t expect_same_evaluation(const Points& points, const std::string& what) {
  size_t accepted = 0;
  for (bool calibrated : {false, true}) {
    SCOPED_TRACE(what + (calibrated ? ", calibrated" : ", not calibrated"));
    ComboState fast = state_with(points, calibrated);
    ComboState slow = fast;
    Solved fast_solved, slow_solved;
    evaluate_calibration_buffer(&fast, record, &fast_solved);
    combo_reference::evaluate_calibration_buffer(&slow, &slow_solved);
    // Every solved sphere in its order: the accepted estimates and the
    // quadruples that reached the solve.
    EXPECT_EQ(fast_solved.size(), slow_solved.size());
    for (size_t n = 0; n < slow_solved.size() && n < fast_solved.size(); ++n) {
      if (fast_solved[n] == slow_solved[n]) continue;
      ADD_FAILURE() << "solve " << n << " of " << slow_solved.size() << " differs";
      break;
    }
    EXPECT_EQ(fast.estimateCount, slow.estimateCount);
    EXPECT_EQ(fast.xStepSum, slow.xStepSum);
    EXPECT_EQ(fast.previousCentreX, slow.previousCentreX);
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(fast.centreSums[a], slow.centreSums[a]) << "axis " << a;
      EXPECT_EQ(fast.candidateCentre[a], slow.candidateCentre[a]) << "axis " << a;
      EXPECT_EQ(fast.offset[a], slow.offset[a]) << "axis " << a;
    }
    EXPECT_EQ(fast.calibrated, slow.calibrated);
    if (!calibrated) accepted = slow.estimateCount;
  }
  return accepted;
}

TEST(ComboEvaluationCompare, NoisySpheres) {
  // Fields of 0.25 to 0.9 gauss at 230 counts per gauss (57 to 207 counts),
  // offsets up to a few hundred counts, noise from none to a few counts; one in
  // four with a disturbance at point 0, so that a calibrated state stops after
  // the first round.
  std::mt19937 rng(20240611);
  std::uniform_real_distribution<double> centre(-400.0, 400.0), radius(57.0, 207.0), noise(0.0, 3.0);
  size_t accepted = 0;
  for (int n = 0; n < 24; ++n) {
    Points p = noisy_sphere(rng, centre(rng), centre(rng), centre(rng), radius(rng), n % 3 == 0 ? 0.0 : noise(rng));
    if (n % 4 == 3) p[0] = {p[0][0] + 900, p[0][1], p[0][2]};
    accepted += expect_same_evaluation(p, "sphere " + std::to_string(n));
  }
  EXPECT_GT(accepted, 24u * 1000u) << "the spheres exercise the accepting paths";
}

TEST(ComboEvaluationCompare, FarSpheres) {
  // Spheres around offsets near the range's ends: the products n . P and the
  // squared lengths are large, so every single-precision step rounds, and an
  // operation taken in another order or on another point shows.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> far(20000.0, 32000.0), radius(100.0, 220.0);
  for (int n = 0; n < 12; ++n) {
    const double sx = (n & 1) != 0 ? 1 : -1, sy = (n & 2) != 0 ? 1 : -1, sz = (n & 4) != 0 ? 1 : -1;
    expect_same_evaluation(noisy_sphere(rng, sx * far(rng), sy * far(rng), sz * far(rng), radius(rng), 1.0),
                           "far sphere " + std::to_string(n));
  }
}

TEST(ComboEvaluationCompare, PlaneDistancesOnTheBounds) {
  // Points on two parallel planes, 2x + 3y + 6z = K and K + 7d (|(2, 3, 6)| =
  // 7), at d = 39 and d = 456 apart, the plane distance's two bounds: three
  // points on one plane and a fourth on the other lie exactly on a bound, so
  // the outcome rests on how the single-precision numerator rounds (with large
  // coordinates, every product rounds). Spans of up to 140 steps give normals
  // whose |n|^2 needs scaling.
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> narrow(-35, 35), wide(-70, 70);
  const int e1[3] = {3, -2, 0}, e2[3] = {6, 0, -2};  // both orthogonal to (2, 3, 6)
  const int apart[2][3] = {{0, 1, 45}, {0, 0, 532}};  // (2, 3, 6) . v = 7 * 39, 7 * 456
  const int origins[3][3] = {{29000, -29000, 28000}, {-31000, 12000, -30000}, {150, -80, 60}};
  for (int n = 0; n < 12; ++n) {
    const int* o = origins[n % 3];
    const int* v = apart[n / 3 % 2];
    std::uniform_int_distribution<int>& step = n < 6 ? narrow : wide;
    Points p;
    for (int i = 0; i < kComboPoints; ++i) {
      const int s = step(rng), t = step(rng), far = i % 2;
      p.push_back({o[0] + s * e1[0] + t * e2[0] + far * v[0], o[1] + s * e1[1] + t * e2[1] + far * v[1],
                   o[2] + s * e1[2] + t * e2[2] + far * v[2]});
    }
    expect_same_evaluation(p, "planes " + std::to_string(n));
  }
}

TEST(ComboEvaluationCompare, WholeInt16Range) {
  // Uniform readings over the whole range, huge spheres whose normals need
  // |n|^2 scaled several times and whose squared lengths pass 2^31, and
  // readings at the range's ends.
  std::mt19937 rng(7);
  for (int n = 0; n < 6; ++n) expect_same_evaluation(uniform(rng, -32768, 32767), "uniform " + std::to_string(n));
  std::uniform_real_distribution<double> centre(-20000.0, 20000.0), radius(1000.0, 12000.0);
  for (int n = 0; n < 6; ++n) {
    expect_same_evaluation(noisy_sphere(rng, centre(rng), centre(rng), centre(rng), radius(rng), 2.0),
                           "large sphere " + std::to_string(n));
  }
  Points ends;
  for (int i = 0; i < kComboPoints; ++i) {
    ends.push_back(
        {(i & 1) != 0 ? 32767 : -32768, (i & 2) != 0 ? 32767 : -32768, (i & 4) != 0 ? 32767 - i : -32768 + i});
  }
  expect_same_evaluation(ends, "range ends");
  // A sphere of 200 counts whose quadruples have large normals near the
  // bounds of the plane distance.
  expect_same_evaluation(noisy_sphere(rng, 30000, -30000, 0, 227, 0.0), "sphere at the range's edge");
}

TEST(ComboEvaluationCompare, DegenerateBuffers) {
  std::mt19937 rng(11);
  const Points sphere = noisy_sphere(rng, 60, -45, 30, 110, 1.0);
  struct Case {
    std::string what;
    Points points;
  };
  std::vector<Case> cases;
  // Coplanar: on an axis plane (normals with zero components), on a tilted
  // plane, and a sphere flattened onto its equator.
  Points flat_z, tilted, equator;
  for (int i = 0; i < kComboPoints; ++i) {
    flat_z.push_back({sphere[i][0], sphere[i][1], 30});
    tilted.push_back({sphere[i][0], sphere[i][1], sphere[i][0] / 2 - sphere[i][1] + 7});
    equator.push_back({sphere[i][0], 60, sphere[i][2]});
  }
  cases.push_back({"coplanar on z = 30", flat_z});
  cases.push_back({"coplanar on a tilted plane", tilted});
  cases.push_back({"coplanar on y = 60", equator});
  // Collinear, all one point, pairs repeated, the sphere's first half twice.
  Points line, same(kComboPoints, {5, -5, 5}), pairs, halves;
  for (int i = 0; i < kComboPoints; ++i) {
    line.push_back({10 * i, -3 * i + 4, 7 * i});
    pairs.push_back(sphere[i / 2 * 2]);
    halves.push_back(sphere[i % 11]);
  }
  cases.push_back({"collinear", line});
  cases.push_back({"one point", same});
  cases.push_back({"points repeated in pairs", pairs});
  cases.push_back({"half the sphere twice", halves});
  // Axis-aligned points on a small cube (many zero components everywhere).
  Points cube;
  for (int i = 0; i < kComboPoints; ++i) {
    cube.push_back({(i & 1) * 80, ((i >> 1) & 1) * 80, ((i >> 2) & 1) * 80 + i / 8});
  }
  cases.push_back({"cube corners", cube});
  for (const Case& c : cases) expect_same_evaluation(c.points, c.what);
}

TEST(ComboEvaluationCompare, IntegerRootIsNewtonsRoot) {
  // Every value below 2^16, and around every square: n^2 - 1, n^2, n^2 + 2n
  // (the last before (n + 1)^2), where a root that rounds goes wrong.
  for (uint32_t v = 0; v < 65536; ++v) ASSERT_EQ(isqrt_newton(v), combo_reference::isqrt_newton(v)) << v;
  for (uint32_t n = 1; n < 65536; ++n) {
    const uint32_t sq = n * n;
    for (uint32_t v : {sq - 1, sq, sq + 2 * n}) ASSERT_EQ(isqrt_newton(v), combo_reference::isqrt_newton(v)) << v;
  }
  ASSERT_EQ(isqrt_newton(UINT32_MAX), combo_reference::isqrt_newton(UINT32_MAX));
}

// The arctangent as first written: the ratio by integer division, the
// tangent table's binary search with its exact-hit and end rules.
int16_t reference_atan2_degrees(int16_t x, int16_t y) {
  int d = 0;
  if (x != 0) {
    const int32_t r = (static_cast<int32_t>(y) * 1000) / x;
    int lo = 0, hi = 180;
    bool hit = false;
    while (hi - lo > 1) {
      const int mid = (hi + lo) / 2;
      if (r == kComboTangentKeys[mid]) {
        d = mid - 90;
        hit = true;
        break;
      }
      if (r < kComboTangentKeys[mid]) {
        hi = mid;
      } else {
        lo = mid;
      }
    }
    if (!hit) {
      if (lo == 0) {
        d = -90;
      } else if (hi == 180) {
        d = 90;
      } else if (lo == 90 || hi == 90) {
        d = 0;
      } else {
        d = lo - 90;
      }
    }
  }
  if (x < 0 && y > 0) {
    d += 180;
  } else if (x < 0 && y < 0) {
    d -= 180;
  } else if (x == 0 && y > 0) {
    d = 90;
  } else if (x == 0 && y <= 0) {
    d = -90;
  } else if (y == 0 && x < 0) {
    d = -180;
  } else if (y == 0 && x > 0) {
    d = 0;
  }
  return static_cast<int16_t>(d + 180);
}

TEST(ComboEvaluationCompare, ArctangentIsTheTableSearch) {
  // Every y for x values whose ratios (y * 1000) / x reach every integer from
  // -32768 to 32767 (x = +-1000), every one up to the last key and beyond in
  // steps of 2 and 10 (x = 500, 100), truncations of every kind (x = 3, 7, 17,
  // 999, 1001), and the range's ends.
  const int16_t xs[] = {1000, -1000, 500, -500, 100, -100, 1, -1, 3, 7, -17, 999, -1001, 32767, -32768, 0};
  for (int16_t x : xs) {
    for (int32_t y = INT16_MIN; y <= INT16_MAX; ++y) {
      const auto yy = static_cast<int16_t>(y);
      ASSERT_EQ(atan2_degrees(x, yy), reference_atan2_degrees(x, yy)) << "(" << x << ", " << y << ")";
    }
  }
}

}  // namespace
