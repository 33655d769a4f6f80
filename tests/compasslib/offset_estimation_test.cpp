// Dynamic offset estimation: the buffer helpers, the acceptance test at its
// boundaries, one fit attempt, reset and LEVEL bookkeeping, and whole streams
// of quantised samples from a phone turned in a figure eight, flat on a table
// or barely tilted. Doubles appear in this test only, to generate samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "compasslib/compass.h"
#include "compasslib/test_points.h"

namespace {

using namespace test_points;


::testing::AssertionResult equal_vec(const Vec3s& a, const Vec3s& b) {
  if (same(a, b)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") != (" << b.x << ", " << b.y
                                       << ", " << b.z << ")";
}

// ---------------------------------------------------------------- buffer helpers

TEST(BoxStats, MinMaxMiddleAndSpan) {
  struct Case {
    const char* what;
    std::vector<Vec3s> v;
    Vec3s min, max, mid, span;
  };
  const Case cases[] = {
      {"middle rounds up", {{1, -3, 0}, {2, -1, 0}}, {1, -3, 0}, {2, -1, 0}, {2, -2, 0}, {1, 2, 0}},
      {"even ends", {{-4, 10, 6}, {8, 20, -6}}, {-4, 10, -6}, {8, 20, 6}, {2, 15, 0}, {12, 10, 12}},
      {"negative odd", {{-1, -3, -5}, {0, -1, -2}}, {-1, -3, -5}, {0, -1, -2}, {0, -2, -3}, {1, 2, 3}},
      {"one vector", {{5, -7, 9}}, {5, -7, 9}, {5, -7, 9}, {5, -7, 9}, {0, 0, 0}},
      {"span beyond 16 bits", {{-32768, 0, 0}, {32767, 1, 0}}, {-32768, 0, 0}, {32767, 1, 0}, {0, 1, 0},
       {32767, 1, 0}},
      {"empty marker among samples", {{100, 100, 100}, kEmptyMarker}, {100, 100, 100}, kEmptyMarker,
       {16434, 16434, 16434}, {32667, 32667, 32667}},
  };
  for (const Case& c : cases) {
    Vec3s mn, mx, mid, span;
    box_stats(c.v.data(), static_cast<int16_t>(c.v.size()), &mn, &mx, &mid, &span);
    EXPECT_TRUE(equal_vec(mn, c.min)) << c.what;
    EXPECT_TRUE(equal_vec(mx, c.max)) << c.what;
    EXPECT_TRUE(equal_vec(mid, c.mid)) << c.what;
    EXPECT_TRUE(equal_vec(span, c.span)) << c.what;
  }
}

TEST(ShiftVectors, WrapsIn16BitsAndRoundTrips) {
  Vec3s v[3] = {{32767, -32768, 0}, {100, 200, 300}, {7, 7, 7}};
  const Vec3s d{1, 1, -5};
  shift_vectors(v, 2, d, 1);
  EXPECT_TRUE(equal_vec(v[0], {-32768, -32767, -5}));
  EXPECT_TRUE(equal_vec(v[1], {101, 201, 295}));
  EXPECT_TRUE(equal_vec(v[2], {7, 7, 7}));  // beyond n: untouched
  shift_vectors(v, 2, d, -1);
  EXPECT_TRUE(equal_vec(v[0], {32767, -32768, 0}));
  EXPECT_TRUE(equal_vec(v[1], {100, 200, 300}));
}

// ---------------------------------------------------------------- acceptance test


// A fit of 24 centred samples of a sphere of radius 600 that passes the
// defaults of "Normal" level 2, with agreeing estimates.
struct AcceptFixture : ::testing::Test {
  void SetUp() override {
    samples = sphere_points(24, 600, 0, 0, 0, 0, 3);
    ASSERT_EQ(fit_sphere(samples.data(), 24, &centre, matrix, &radius, &spread), 4);
    params = kDefaultEstimationParams[1][2];
    for (Vec3s& e : estimates) e = centre;
    Vec3s mn, mx, mid;
    box_stats(samples.data(), 24, &mn, &mx, &mid, &span);
    int16_t normal[3];
    ASSERT_EQ(plane_thickness(samples.data(), 24, matrix, normal, &thickness), 1);
  }
  int16_t accept() const {
    return accept_estimate(4, radius, spread, &params, estimates, samples.data(), matrix);
  }
  std::vector<Vec3s> samples;
  Vec3s centre{};
  int16_t matrix[9]{};
  int16_t radius = 0, spread = 0, thickness = 0;
  Vec3s span{};
  EstimationParams params{};
  Vec3s estimates[kEstimateBufferSize]{};
};

TEST_F(AcceptFixture, GoodFitPasses) {
  EXPECT_NEAR(radius, 600, 3);
  EXPECT_EQ(accept(), 2);
  EXPECT_EQ(accept_estimate(0, radius, spread, &params, estimates, samples.data(), matrix), 0);
}

TEST_F(AcceptFixture, EachThresholdRejectsAtItsBoundary) {
  // Each row moves one threshold to the value at which this fit is just
  // accepted, then to the value at which it is just rejected.
  struct Case {
    const char* what;
    int16_t EstimationParams::*field;
    int32_t accepted, rejected;
  };
  const int32_t span_sum = span.x + span.y + span.z;
  const int32_t min_span = std::min({span.x, span.y, span.z});
  // spread * 2048 < ratio * radius
  const int32_t ratio_edge = (static_cast<int32_t>(spread) * 2048) / radius;
  const Case cases[] = {
      {"min_radius", &EstimationParams::minRadius, radius - 1, radius},
      {"max_radius", &EstimationParams::maxRadius, radius + 1, radius},
      {"max_spread_ratio", &EstimationParams::maxSpreadRatio, ratio_edge + 1, ratio_edge},
      {"min_axis_span", &EstimationParams::minAxisSpan, min_span - 1, min_span},
      {"min_span_sum", &EstimationParams::minSpanSum, span_sum, span_sum + 1},
      {"min_thickness", &EstimationParams::minThickness, thickness - 1, thickness},
  };
  for (const Case& c : cases) {
    params = kDefaultEstimationParams[1][2];
    params.*c.field = static_cast<int16_t>(c.accepted);
    EXPECT_EQ(accept(), 2) << c.what << " = " << c.accepted;
    params.*c.field = static_cast<int16_t>(c.rejected);
    EXPECT_EQ(accept(), 0) << c.what << " = " << c.rejected;
  }
}

TEST_F(AcceptFixture, EstimatesMustAgree) {
  // K = 8 estimates spanning exactly max_estimate_span (48) fail, one less
  // passes; an empty marker among them fails.
  estimates[7] = Vec3s{static_cast<int16_t>(centre.x + 47), centre.y, centre.z};
  EXPECT_EQ(accept(), 2);
  estimates[7].x = static_cast<int16_t>(centre.x + 48);
  EXPECT_EQ(accept(), 0);
  estimates[7] = centre;
  estimates[8] = Vec3s{static_cast<int16_t>(centre.x + 500), 0, 0};  // beyond K: not looked at
  EXPECT_EQ(accept(), 2);
  estimates[5] = kEmptyMarker;
  EXPECT_EQ(accept(), 0);
}

TEST(AcceptEstimate, PlanarSamplesFailTheThicknessTest) {
  // A ring of 24 samples in a plane tilted out of every axis plane: the fit
  // may or may not succeed, but given every other check passing the ring
  // still fails on its thickness of 0 or 1.
  std::vector<Vec3s> ring;
  const double nn = std::sqrt(14.0);
  const double n[3] = {1 / nn, 2 / nn, 3 / nn};
  const double u[3] = {2 / std::sqrt(5.0), -1 / std::sqrt(5.0), 0};
  const double v[3] = {n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]};
  for (int i = 0; i < 24; ++i) {
    const double a = 2 * kPi * i / 24;
    ring.push_back(rounded(600 * (std::cos(a) * u[0] + std::sin(a) * v[0]),
                           600 * (std::cos(a) * u[1] + std::sin(a) * v[1]),
                           600 * (std::cos(a) * u[2] + std::sin(a) * v[2])));
  }
  int16_t matrix[9], rhs[3];
  ASSERT_EQ(build_normal_equations(ring.data(), 24, matrix, rhs), 4);
  int16_t normal[3], thickness = -1;
  ASSERT_EQ(plane_thickness(ring.data(), 24, matrix, normal, &thickness), 1);
  EXPECT_LE(thickness, 1);

  Vec3s estimates[kEstimateBufferSize];
  for (Vec3s& e : estimates) e = Vec3s{0, 0, 0};
  EstimationParams p = kDefaultEstimationParams[1][2];
  p.minThickness = -1;  // every other check of this record passes ...
  EXPECT_EQ(accept_estimate(4, 600, 0, &p, estimates, ring.data(), matrix), 2);
  for (int level = 0; level < 3; ++level) {  // ... but no default threshold does
    for (int set = 0; set < 2; ++set) {
      p = kDefaultEstimationParams[set][level];
      p.minAxisSpan = 0;
      p.minSpanSum = 0;
      EXPECT_EQ(accept_estimate(4, 600, 0, &p, estimates, ring.data(), matrix), 0) << set << level;
    }
  }
}

// ---------------------------------------------------------------- one fit attempt

struct PassFixture : ::testing::Test {
  void SetUp() override {
    for (Vec3s& s : samples) s = kEmptyMarker;
    for (Vec3s& e : estimates) e = kEmptyMarker;
    params = kDefaultEstimationParams[1][0];  // N 16, K 3, min_step 16
    // Samples of a sphere of radius 600 around (200, -100, 50), each far
    // from the one before on every axis.
    std::mt19937 rng(11);
    while (stream.size() < 40) {
      const double z = 2.0 * unit(rng) - 1.0;
      const double phi = 2.0 * kPi * unit(rng);
      const double r = std::sqrt(1.0 - z * z);
      const Vec3s s = rounded(200 + 600 * r * std::cos(phi), -100 + 600 * r * std::sin(phi), 50 + 600 * z);
      if (!stream.empty()) {
        const Vec3s& p = stream.back();
        if (std::abs(p.x - s.x) < 16 || std::abs(p.y - s.y) < 16 || std::abs(p.z - s.z) < 16) continue;
      }
      stream.push_back(s);
    }
  }
  int16_t pass(const Vec3s& s, int16_t mode = 0) {
    return estimation_pass(s, &params, samples, estimates, &radius, mode, &buffered, &estimate);
  }
  Vec3s samples[kHistorySize];
  Vec3s estimates[kEstimateBufferSize];
  EstimationParams params{};
  std::vector<Vec3s> stream;
  int16_t radius = -7, buffered = -7;
  Vec3s estimate{-7, -7, -7};
};

TEST_F(PassFixture, FitsFromTheNthSampleAndAcceptsOnceKEstimatesAgree) {
  for (int i = 0; i < 18; ++i) {
    const int16_t result = pass(stream[i]);
    EXPECT_EQ(buffered, 1) << i;
    EXPECT_TRUE(equal_vec(samples[0], stream[i])) << i;
    if (i < 15) {
      // Fewer than N samples: no fit, nothing written.
      EXPECT_EQ(radius, -7) << i;
      EXPECT_TRUE(equal_vec(estimate, {-7, -7, -7})) << i;
    } else {
      EXPECT_NEAR(radius, 600, 4) << i;
      EXPECT_NEAR(estimate.x, 200, 4) << i;
      EXPECT_NEAR(estimate.y, -100, 4) << i;
      EXPECT_NEAR(estimate.z, 50, 4) << i;
      EXPECT_TRUE(equal_vec(estimates[0], estimate)) << i;
    }
    // The estimate buffer holds 3 estimates only from the 18th sample on.
    EXPECT_EQ(result, i < 17 ? 0 : 2) << i;
  }
  // The buffer holds the newest 16 samples, uncentred again; beyond N the
  // entries are untouched.
  for (int j = 0; j < 16; ++j) EXPECT_TRUE(equal_vec(samples[j], stream[17 - j])) << j;
  for (int j = 16; j < kHistorySize; ++j) EXPECT_TRUE(equal_vec(samples[j], kEmptyMarker)) << j;
}

TEST_F(PassFixture, SmallStepsAreIgnoredEntirely) {
  for (int i = 0; i < 16; ++i) pass(stream[i]);
  const int16_t radius_before = radius;
  Vec3s before[kHistorySize];
  std::memcpy(before, samples, sizeof samples);
  // Moved 15 on one axis only (min_step 16): not buffered, no fit.
  const Vec3s near{static_cast<int16_t>(stream[15].x + 300), static_cast<int16_t>(stream[15].y - 300),
                   static_cast<int16_t>(stream[15].z + 15)};
  estimate = Vec3s{-7, -7, -7};
  EXPECT_EQ(pass(near), 0);
  EXPECT_EQ(buffered, 0);
  EXPECT_EQ(radius, radius_before);
  EXPECT_TRUE(equal_vec(estimate, {-7, -7, -7}));
  EXPECT_EQ(std::memcmp(before, samples, sizeof samples), 0);
  // Mode 1 never buffers but fits the buffer as it is.
  EXPECT_EQ(pass(near, 1), 0);
  EXPECT_EQ(buffered, 0);
  EXPECT_EQ(std::memcmp(before, samples, sizeof samples), 0);
  EXPECT_NEAR(estimate.x, 200, 4);
}

TEST_F(PassFixture, FailedFitPushesTheBoxMiddle) {
  // Samples that do not move on x: the fit fails and the estimate is the
  // middle of their bounding box.
  for (int i = 0; i < 16; ++i) {
    Vec3s s = stream[i];
    s.x = 40;
    samples[15 - i] = s;
  }
  Vec3s mn, mx, mid, span;
  box_stats(samples, 16, &mn, &mx, &mid, &span);
  radius = 99;
  EXPECT_EQ(pass(samples[0], 1), 0);
  EXPECT_EQ(radius, 0);
  EXPECT_TRUE(equal_vec(estimate, mid));
  EXPECT_TRUE(equal_vec(estimates[0], mid));
}

TEST_F(PassFixture, RecordsOutsideTheBuffersDoNothing) {
  const int16_t bad[][2] = {{0, 3}, {-1, 3}, {33, 3}, {16, 0}, {16, 17}};
  for (const auto& nk : bad) {
    params.sampleCount = nk[0];
    params.estimateCount = nk[1];
    buffered = -7;
    EXPECT_EQ(pass(stream[0]), 0) << nk[0] << "," << nk[1];
    EXPECT_EQ(buffered, 0);
    EXPECT_TRUE(equal_vec(samples[0], kEmptyMarker));
  }
}

// ---------------------------------------------------------------- reset and LEVEL

TEST(OffsetEstimationReset, StoredLevelSurvives) {
  struct Case {
    uint8_t stored;
    int16_t level, count;
    uint8_t level_out;
  };
  const Case cases[] = {{0, 0, 0, 0}, {1, 0, 1, 1}, {2, 1, 1, 2}, {3, 2, 1, 3}, {5, 2, 1, 3}};
  for (const Case& c : cases) {
    OffsetEstimationState st{};
    offset_estimation_init(&st, kDefaultEstimationParams, kDefaultSelectionParams, 1, Vec3s{120, -40, 64},
                           c.stored);
    EXPECT_EQ(st.level, c.level) << int(c.stored);
    EXPECT_EQ(st.count, c.count) << int(c.stored);
    EXPECT_EQ(st.paramSet, 1);
    EXPECT_EQ(st.mainRadius, 0);
    EXPECT_EQ(st.selectionRadius, 0);
    EXPECT_EQ(st.smallParams, &kDefaultEstimationParams[0][0]);
    EXPECT_EQ(st.normalParams, &kDefaultEstimationParams[1][0]);
    EXPECT_EQ(st.selectionParams, kDefaultSelectionParams);
    EXPECT_TRUE(equal_vec(st.acceptedEstimates[0], c.stored == 0 ? kEmptyMarker : Vec3s{120, -40, 64}));
    for (int i = 1; i < kEstimateBufferSize; ++i) EXPECT_TRUE(equal_vec(st.acceptedEstimates[i], kEmptyMarker));
    for (const Vec3s& s : st.samples) EXPECT_TRUE(equal_vec(s, kEmptyMarker));
    // No new sample: only the LEVEL is written.
    Vec3s history[kHistorySize];
    clear_sample_history(history);
    Vec3s offset{1, 2, 3};
    uint8_t level_out = 99;
    EXPECT_EQ(offset_estimation_update(&st, history, 0, 0, 1, &offset, &level_out), 0);
    EXPECT_EQ(level_out, c.level_out) << int(c.stored);
    EXPECT_TRUE(equal_vec(offset, {1, 2, 3}));
  }
}

TEST(OffsetEstimationReset, WithoutClearKeepsTheBuffers) {
  OffsetEstimationState st{};
  offset_estimation_init(&st, kDefaultEstimationParams, kDefaultSelectionParams, 1, Vec3s{0, 0, 0}, 0);
  st.samples[0] = Vec3s{5, 6, 7};
  st.mainEstimates[0] = Vec3s{8, 9, 10};
  st.acceptedEstimates[0] = Vec3s{11, 12, 13};
  offset_estimation_reset(&st, Vec3s{100, 200, 300}, 1, 0);
  EXPECT_TRUE(equal_vec(st.samples[0], {5, 6, 7}));
  EXPECT_TRUE(equal_vec(st.mainEstimates[0], {8, 9, 10}));
  EXPECT_TRUE(equal_vec(st.acceptedEstimates[0], {100, 200, 300}));
  EXPECT_TRUE(equal_vec(st.acceptedEstimates[1], {11, 12, 13}));
  offset_estimation_reset(&st, Vec3s{100, 200, 300}, 0, 1);
  EXPECT_TRUE(equal_vec(st.samples[0], kEmptyMarker));
  EXPECT_TRUE(equal_vec(st.acceptedEstimates[0], kEmptyMarker));
  EXPECT_EQ(st.count, 0);
  EXPECT_EQ(st.level, 0);
}

// ---------------------------------------------------------------- streams

struct Attitude {
  double yaw, pitch, roll;  // radians
};

Mat rz(double a) { return Mat{{{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}}}; }
Mat ry(double a) { return Mat{{{std::cos(a), 0, std::sin(a)}, {0, 1, 0}, {-std::sin(a), 0, std::cos(a)}}}; }
Mat rx(double a) { return Mat{{{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}}}; }

// The field sample (field units, quantised to whole raw counts of 16) of a
// phone at the attitude: the Earth's field (magnitude `radius`, inclination
// 60 degrees) seen in the phone frame, plus the hard-iron offset.
Vec3s field_sample(const Attitude& a, double radius, const Vec3s& offset) {
  const Mat r = mul(rz(a.yaw), mul(ry(a.pitch), rx(a.roll)));  // phone to world
  const double inc = 60 * kPi / 180;
  const double w[3] = {radius * std::cos(inc), 0, -radius * std::sin(inc)};
  double h[3];
  for (int i = 0; i < 3; ++i) h[i] = r[0][i] * w[0] + r[1][i] * w[1] + r[2][i] * w[2];
  auto q = [](double v) { return static_cast<int16_t>(16 * std::lround(v / 16)); };
  return Vec3s{q(h[0] + offset.x), q(h[1] + offset.y), q(h[2] + offset.z)};
}

// A phone waved in a figure eight at ten samples a second: the wrist turns
// it about all three axes while the figure's heading drifts slowly.
Attitude figure_eight(int i) {
  const double t = 2 * kPi * i / 40.0;  // one figure every four seconds
  return Attitude{0.9 * std::sin(t) + 0.05 * i, 1.1 * std::sin(2 * t), 1.3 * std::sin(t + 0.7)};
}
// Flat on a table, turned round and round: the field stays on one circle.
Attitude flat_turning(int i) { return Attitude{2 * kPi * i / 50.0, 0, 0}; }
// Held at a fixed tilt and turned about the vertical: the field traces one
// circle in a plane tilted out of every axis plane of the phone.
Attitude tilted_turning(int i) { return Attitude{2 * kPi * i / 50.0, 0.5, 0.4}; }
// Barely tilted: a cap of the sphere about 20 degrees across.
Attitude small_cap(int i) {
  const double t = 2 * kPi * i / 37.0;
  return Attitude{0.35 * std::sin(t), 0.3 * std::sin(2 * t + 1), 0.3 * std::cos(t)};
}

// Feeds samples one at a time through a 32-entry history, as the
// measurement cycle does.
struct Feeder {
  explicit Feeder(int16_t param_set = 1, Vec3s stored = {0, 0, 0}, uint8_t stored_level = 0,
                  const EstimationParams (*table)[3] = kDefaultEstimationParams) {
    clear_sample_history(history);
    offset_estimation_init(&state, table, kDefaultSelectionParams, param_set, stored, stored_level);
    level = stored_level;
  }
  // Returns the update's result.
  int16_t feed(const Vec3s& sample) {
    push_vectors(&sample, kHistorySize, 1, history);
    return offset_estimation_update(&state, history, 1, 0, 1, &offset, &level);
  }
  OffsetEstimationState state{};
  Vec3s history[kHistorySize];
  Vec3s offset{0, 0, 0};
  uint8_t level = 0;
};

struct Acceptance {
  int sample;
  uint8_t level;
  int16_t count_after;
  Vec3s offset;
  Vec3s accepted[3];  // newest accepted estimates after the acceptance
};

std::vector<Acceptance> run(Feeder& f, Attitude (*motion)(int), const Vec3s& truth, int samples,
                            int stop_after = 1000) {
  std::vector<Acceptance> out;
  for (int i = 0; i < samples && static_cast<int>(out.size()) < stop_after; ++i) {
    const uint8_t before = f.level;
    const int16_t n = f.feed(field_sample(motion(i), 600, truth));
    EXPECT_GE(f.level, before) << "LEVEL fell at sample " << i;
    if (n > 0) {
      EXPECT_EQ(n, 1);
      out.push_back(Acceptance{i, f.level, f.state.count, f.offset,
                               {f.state.acceptedEstimates[0], f.state.acceptedEstimates[1],
                                f.state.acceptedEstimates[2]}});
    }
  }
  return out;
}

Vec3s mean_of(const Vec3s* v, int n) {
  // The same floor(sum * Q15(1/n) >> 15) the estimation uses.
  const int32_t r = n == 2 ? 16384 : 10922;
  Vec3s m{};
  for (int a = 0; a < 3; ++a) {
    int32_t s = 0;
    for (int i = 0; i < n; ++i) s += vec_at(v[i], a);
    vec_at(m, a) = static_cast<int16_t>((s * r) >> 15);
  }
  return m;
}

TEST(OffsetEstimationStream, FigureEightClimbsToLevelThree) {
  const Vec3s truth{300, -200, 150};
  Feeder f;
  const std::vector<Acceptance> acc = run(f, figure_eight, truth, 3000, 10);
  ASSERT_GE(acc.size(), 8u) << "only " << acc.size() << " estimates accepted";

  // LEVEL over successive acceptances: 1, 1, 1, 2, 2, 2, 3, 3, ...
  const uint8_t expected[] = {1, 1, 1, 2, 2, 2, 3, 3};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(acc[i].level, expected[i]) << "acceptance " << i;

  // The offset: the estimate alone on the first acceptance after the reset
  // and after each level rise (the count restarts, so no estimate of the
  // level below takes part), then the mean of the newest two, then three.
  for (size_t i = 0; i < acc.size(); ++i) {
    const Acceptance& a = acc[i];
    const size_t at_level = i < 6 ? i % 3 : i - 6;  // acceptances before this one at its level
    const int n = at_level == 0 ? 1 : (at_level == 1 ? 2 : 3);
    const Vec3s expected_offset = n == 1 ? a.accepted[0] : mean_of(a.accepted, n);
    EXPECT_TRUE(equal_vec(a.offset, expected_offset)) << "acceptance " << i << " averaging " << n;
  }

  const Vec3s& last = acc.back().offset;
  EXPECT_NEAR(last.x, truth.x, 32);
  EXPECT_NEAR(last.y, truth.y, 32);
  EXPECT_NEAR(last.z, truth.z, 32);
  EXPECT_EQ(f.state.paramSet, 1);  // radius 600 stays "Normal"
}

TEST(OffsetEstimationStream, NarrowMotionNeverLeavesLevelZero) {
  struct Case {
    const char* what;
    Attitude (*motion)(int);
  };
  const Case cases[] = {
      {"flat on a table", flat_turning}, {"turned at a fixed tilt", tilted_turning}, {"small cap", small_cap}};
  for (const Case& c : cases) {
    Feeder f;
    f.offset = Vec3s{-1, -1, -1};
    const std::vector<Acceptance> acc = run(f, c.motion, Vec3s{300, -200, 150}, 2000);
    EXPECT_TRUE(acc.empty()) << c.what << ": " << acc.size() << " accepted";
    EXPECT_EQ(f.level, 0) << c.what;
    EXPECT_TRUE(equal_vec(f.offset, {-1, -1, -1})) << c.what;  // never written
  }
}

TEST(OffsetEstimationStream, ResetWithStoredLevelTwoResumesAtLevelOne) {
  const Vec3s truth{300, -200, 150};
  const Vec3s stored{310, -190, 140};
  Feeder f(1, stored, 2);
  EXPECT_EQ(f.state.level, 1);
  EXPECT_EQ(f.state.count, 1);
  const std::vector<Acceptance> acc = run(f, figure_eight, truth, 3000, 4);
  ASSERT_EQ(acc.size(), 4u);
  // The stored offset counts as the first accepted estimate of level 1.
  EXPECT_EQ(acc[0].level, 2);
  EXPECT_TRUE(equal_vec(acc[0].accepted[1], stored));
  const Vec3s two[2] = {acc[0].accepted[0], stored};
  EXPECT_TRUE(equal_vec(acc[0].offset, mean_of(two, 2)));
  // The next acceptance completes level 1 with three estimates, the stored
  // one among them; then level 2 starts afresh.
  EXPECT_EQ(acc[1].level, 2);
  EXPECT_EQ(acc[1].count_after, 0);
  const Vec3s three[3] = {acc[1].accepted[0], acc[1].accepted[1], stored};
  EXPECT_TRUE(equal_vec(acc[1].offset, mean_of(three, 3)));
  EXPECT_EQ(acc[2].level, 3);
  EXPECT_TRUE(equal_vec(acc[2].offset, acc[2].accepted[0]));
}

TEST(OffsetEstimationStream, ParameterSetSwitchesAtTheRadiusThresholds) {
  // With tables that switch at any radius, the first accepted selection-pass
  // fit switches the set; its radius r then becomes the switching radius of
  // a rerun on the same samples: reaching r switches at the same sample
  // ("at or above" / "at or below"), one unit beyond does not.
  const Vec3s truth{300, -200, 150};
  EstimationParams table[2][3];
  auto first_switch = [&](int16_t set, int16_t up, int16_t down, int16_t* radius_out) {
    std::memcpy(table, kDefaultEstimationParams, sizeof table);
    for (int l = 0; l < 3; ++l) {
      table[0][l].switchUpRadius = up;
      table[1][l].switchDownRadius = down;
    }
    Feeder f(set, {0, 0, 0}, 0, table);
    for (int i = 0; i < 3000; ++i) {
      f.feed(field_sample(figure_eight(i), 600, truth));
      if (f.state.paramSet != set) {
        *radius_out = f.state.selectionRadius;
        return i;
      }
    }
    return -1;
  };
  int16_t r = 0, unused = 0;
  const int up_at = first_switch(0, 0, -1, &r);  // "Small" -> "Normal"
  ASSERT_GE(up_at, 0);
  EXPECT_NEAR(r, 600, 10);
  EXPECT_EQ(first_switch(0, r, -1, &unused), up_at);
  const int above = first_switch(0, static_cast<int16_t>(r + 1), -1, &unused);
  EXPECT_TRUE(above == -1 || above > up_at) << above;

  const int down_at = first_switch(1, -1, 32000, &r);  // "Normal" -> "Small"
  ASSERT_GE(down_at, 0);
  EXPECT_EQ(first_switch(1, -1, r, &unused), down_at);
  const int below = first_switch(1, -1, static_cast<int16_t>(r - 1), &unused);
  EXPECT_TRUE(below == -1 || below > down_at) << below;

  // The defaults: a radius of 600 never leaves "Normal" (480 or less) and
  // lifts "Small" (640 or more) only once a fit reaches 640.
  Feeder normal(1);
  for (int i = 0; i < 600; ++i) normal.feed(field_sample(figure_eight(i), 600, truth));
  EXPECT_EQ(normal.state.paramSet, 1);
  Feeder small(0);
  for (int i = 0; i < 600; ++i) small.feed(field_sample(figure_eight(i), 600, truth));
  EXPECT_EQ(small.state.paramSet, 0);
}

}  // namespace
