// The accelerometers and the combined chip, read the way the daemon reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <random>

#include "vphone/model/model.h"

namespace vphone {
namespace {

// The daemon's conversion of a separate accelerometer's raw int32 reading into
// the library vector (720 per g), in single precision, truncated toward zero.
std::array<int, 3> daemon_library_vector(const std::array<int32_t, 3>& raw) {
  const float k1 = 9.8f;
  const float k2 = 0.0078125f;
  const float a0 = (static_cast<float>(raw[1]) * k1) * k2;
  const float a1 = (static_cast<float>(raw[0]) * k1) * k2;
  const float a2 = (static_cast<float>(-raw[2]) * k1) * k2;
  return {static_cast<int16_t>(a1 / 9.8f * -720.0f), static_cast<int16_t>(a0 / 9.8f * 720.0f),
          static_cast<int16_t>(a2 / 9.8f * -720.0f)};
}

TEST(AccelModel, FlatPhoneReadsStraightDownInLibraryUnits) {
  AccelConfig cfg;
  cfg.noiseG = 0;
  std::mt19937 rng(1);
  const std::array<int32_t, 3> raw = accel_raw_separate(gravity_in_phone(Attitude{}), cfg, rng);
  EXPECT_EQ(raw, (std::array<int32_t, 3>{0, 0, -128}));
  EXPECT_EQ(daemon_library_vector(raw), (std::array<int, 3>{0, 0, -720}));
}

TEST(AccelModel, LibraryVectorIsTheGravityDirection) {
  // Attitude -> expected library vector; values from the frame conventions
  // (pitch: top edge down, gx = sin pitch; roll: right edge down, gy = -sin roll).
  struct Case {
    Attitude attitude;
    std::array<int, 3> library;
  };
  const Case cases[] = {
      {{0, 0, 0}, {0, 0, -720}},   {{123, 0, 0}, {0, 0, -720}},  {{0, 90, 0}, {720, 0, 0}},
      {{0, -90, 0}, {-720, 0, 0}}, {{0, 0, 90}, {0, -720, 0}},   {{0, 0, -90}, {0, 720, 0}},
      {{0, 180, 0}, {0, 0, 720}},  {{0, 30, 0}, {360, 0, -623}},
  };
  AccelConfig cfg;
  cfg.noiseG = 0;
  std::mt19937 rng(1);
  for (const Case& k : cases) {
    const std::array<int, 3> got =
        daemon_library_vector(accel_raw_separate(gravity_in_phone(k.attitude), cfg, rng));
    for (int i = 0; i < 3; ++i) {
      // Raw counts are whole: one count is 5.625 library units.
      EXPECT_NEAR(got[static_cast<size_t>(i)], k.library[static_cast<size_t>(i)], 6)
          << "pitch " << k.attitude.pitch << " roll " << k.attitude.roll << " axis " << i;
    }
  }
}

// The accelerometer access's reference reading: a raw (0, 128, -128) becomes
// the library vector (0, 720, -720); in general the library vector is
// about (-5.625 x, 5.625 y, 5.625 z) of the raw counts. The library vector of
// a gravity direction g (in g) must be 720 g, so the model's raw reading is
// (-128 gx, 128 gy, 128 gz): checked here with those factors alone, not with
// the daemon's float sequence.
TEST(AccelModel, CountsMatchTheReferenceReading) {
  AccelConfig cfg;
  cfg.noiseG = 0;
  std::mt19937 rng(1);
  // 1 g along y and -1 g along z: the reference reading.
  EXPECT_EQ(accel_raw_separate({0, 1, -1}, cfg, rng), (std::array<int32_t, 3>{0, 128, -128}));
  const Vec3d directions[] = {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}, {0.6, 0, -0.8}, {-0.48, 0.6, 0.64}};
  for (const Vec3d& g : directions) {
    const std::array<int32_t, 3> raw = accel_raw_separate(g, cfg, rng);
    const double library[3] = {-5.625 * raw[0], 5.625 * raw[1], 5.625 * raw[2]};
    // Raw counts are whole: half a count is 2.8 library units.
    EXPECT_NEAR(library[0], 720 * g.x, 2.9) << g.x << " " << g.y << " " << g.z;
    EXPECT_NEAR(library[1], 720 * g.y, 2.9) << g.x << " " << g.y << " " << g.z;
    EXPECT_NEAR(library[2], 720 * g.z, 2.9) << g.x << " " << g.y << " " << g.z;
  }
}

TEST(AccelModel, NoiseIsSeededAndSmall) {
  AccelConfig cfg;
  cfg.noiseG = 0.01;
  std::mt19937 a(3), b(3);
  double sum2 = 0;
  for (int i = 0; i < 500; ++i) {
    const auto ra = accel_raw_separate({0, 0, -1}, cfg, a);
    EXPECT_EQ(ra, accel_raw_separate({0, 0, -1}, cfg, b));
    sum2 += (ra[2] + 128.0) * (ra[2] + 128.0);
  }
  EXPECT_NEAR(std::sqrt(sum2 / 500), 1.28, 0.3);
}

TEST(ComboAccelModel, ReadsGravityInTheCombinedChipsAxes) {
  // Chip x = phone y, chip y = phone x, chip z = -phone z, 1024 per g.
  struct Case {
    Attitude attitude;
    std::array<int16_t, 3> raw;
  };
  const Case cases[] = {
      {{0, 0, 0}, {0, 0, 1024}},
      {{0, 90, 0}, {0, 1024, 0}},
      {{0, 0, 90}, {-1024, 0, 0}},
      {{0, 180, 0}, {0, 0, -1024}},
  };
  AccelConfig cfg;
  cfg.noiseG = 0;
  std::mt19937 rng(1);
  for (const Case& k : cases) {
    EXPECT_EQ(accel_raw_combo(gravity_in_phone(k.attitude), cfg, rng), k.raw)
        << "pitch " << k.attitude.pitch << " roll " << k.attitude.roll;
  }
}

// The combined chip's accelerometer against the heading computation's
// face-down hold: lying face down it reads z about -1024 (1024 counts per g),
// below -952, with x and y inside +-348; screen up it reads about +1024.
TEST(ComboAccelModel, FaceDownReadsMinusOneG) {
  AccelConfig cfg;  // the default noise
  std::mt19937 rng(5);
  MotionConfig face_down;
  MotionSegment s;
  s.kind = MotionKind::FaceDown;
  s.duration = 10;
  s.attitude.azimuth = 123;
  face_down.segments = {s};
  for (int i = 0; i < 100; ++i) {
    const std::array<int16_t, 3> down = accel_raw_combo(gravity_in_phone(rotation_at(face_down, i * 0.1)), cfg, rng);
    EXPECT_NEAR(down[2], -1024, 20);
    EXPECT_LT(down[2], -952);
    EXPECT_LT(std::abs(down[0]), 348);
    EXPECT_LT(std::abs(down[1]), 348);
    const std::array<int16_t, 3> up = accel_raw_combo(gravity_in_phone(Attitude{123, 0, 0}), cfg, rng);
    EXPECT_NEAR(up[2], 1024, 20);
  }
}

// The combined chip's magnetometer axes are the model's choice (model.h): x
// along the phone's left edge, y along its top edge, z into the screen.
// Pinned with exact vectors for a flat phone at four headings: 50 uT dipping
// 36.87 degrees (horizontal 40, vertical 30), 10 counts per uT, the third axis
// at 205/230 of the gain (300 * 205 / 230 = 267.4).
TEST(ComboModel, MagnetometerAxesAtFourHeadings) {
  WorldConfig world;
  world.fieldMicroTesla = 50;
  world.inclinationDeg = std::atan2(3.0, 4.0) * 180 / std::numbers::pi;
  ComboConfig cfg;
  cfg.countsPerMicroTesla = 10;
  cfg.noiseCounts = 0;
  std::mt19937 rng(1);
  struct Row {
    double heading;
    std::array<int16_t, 3> values;
  };
  const Row rows[] = {
      {0, {0, 400, 267}},    // north ahead: the field along the top edge
      {90, {400, 0, 267}},   // east ahead: north to the left
      {180, {0, -400, 267}},
      {270, {-400, 0, 267}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(combo_values(cfg, field_in_phone(world, Attitude{r.heading, 0, 0}), rng), r.values) << r.heading;
  }
}

TEST(ComboModel, SixBigEndianBytesFromRegisterThree) {
  ComboConfig cfg;
  cfg.noiseCounts = 0;
  cfg.countsPerMicroTesla = 10;
  cfg.hardOffsetCounts = {-1000, 300, 23};
  std::mt19937 rng(1);
  // Phone field (20, -5, -40) uT: chip x = -5 -> -50 - 1000, chip y = 20 -> 200 + 300,
  // chip z = 40 -> (400 + 23) * 205 / 230 = 377.02.
  const Vec3d field{20, -5, -40};
  uint8_t b[6] = {};
  combo_read(cfg, field, 3, b, 6, rng);
  const auto word = [&b](int i) { return static_cast<int16_t>(b[2 * i] << 8 | b[2 * i + 1]); };
  EXPECT_EQ(word(0), -1050);
  EXPECT_EQ(word(1), 500);
  EXPECT_EQ(word(2), 377);

  // The daemon's z scaling, 230 / 205, gives the x/y gain back.
  EXPECT_NEAR(word(2) * 230.0 / 205.0, 423.0, 1.2);

  // A read that starts elsewhere gets the registers it covers, zeros outside.
  uint8_t part[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  combo_read(cfg, field, 7, part, 4, rng);
  EXPECT_EQ(part[0], b[4]);
  EXPECT_EQ(part[1], b[5]);
  EXPECT_EQ(part[2], 0);
  EXPECT_EQ(part[3], 0);

  cfg.hardOffsetCounts = {40000, -40000, 0};
  const std::array<int16_t, 3> v = combo_values(cfg, field, rng);
  EXPECT_EQ(v[0], 32767);
  EXPECT_EQ(v[1], -32768);
}

// The combo path's tilt-compensated heading and its pitch and roll, in floating
// point (its lookup tables quantise these to whole degrees).
double combo_heading(std::array<double, 3> g, const std::array<double, 3>& h) {
  for (double& v : g) {
    if (v == 0) v = 1.0;
  }
  const double gg = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
  const double k = -(g[0] * h[0] + g[1] * h[1] + g[2] * h[2]) / gg;
  const double hp[3] = {h[0] + k * g[0], h[1] + k * g[1], h[2] + k * g[2]};
  const double q = -(g[0] * g[0] + g[1] * g[1]) / gg;
  const double w[3] = {g[0] + q * g[0], g[1] + q * g[1], q * g[2]};
  const double l1 = std::sqrt(hp[0] * hp[0] + hp[1] * hp[1] + hp[2] * hp[2]);
  const double l2 = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  const double c = std::clamp((hp[0] * w[0] + hp[1] * w[1] + hp[2] * w[2]) / (l1 * l2), -1.0, 1.0);
  const double a = std::acos(c) * 180 / std::numbers::pi;
  const double s = (hp[1] * g[0] - hp[0] * g[1]) * w[2] + hp[2] * (w[0] * g[1] - g[0] * w[1]);
  const double h1 = s > 0 ? a : 360 - a;
  const double phi = std::atan2(g[0], g[1]) * 180 / std::numbers::pi + 180;  // angle of (gy, gx) + 180
  double h2 = std::fmod(std::fmod(phi + 180, 360) + h1, 360);
  if (g[2] < 0) h2 = std::fmod(h2 + 180, 360);
  return h2;
}

TEST(ComboModel, CombinedChipAxesGiveTheTruthToTheCombosFormulas) {
  const WorldConfig world;
  const Attitude cases[] = {
      {0, 0, 0},   {90, 0, 0},    {200, 0, 0},   {45, 30, 0},  {300, -40, 0},
      {10, 0, 35}, {135, 0, -60}, {250, 20, 25}, {80, 150, 0}, {330, -160, 10},
  };
  for (const Attitude& truth : cases) {
    const Vec3d f = phone_to_combo(field_in_phone(world, truth));
    const Vec3d g = phone_to_combo(gravity_in_phone(truth));
    const double heading = combo_heading({g.x * 1024, g.y * 1024, g.z * 1024}, {f.x, f.y, f.z});
    // Zero gravity components count as 1 of 1024: a tilt of hundredths of a degree.
    EXPECT_NEAR(angle_difference(heading, truth.azimuth), 0, 0.25)
        << truth.azimuth << " " << truth.pitch << " " << truth.roll;
    // The combo path's pitch and roll; its two-argument arctangent of (x, y)
    // is the angle of the vector (x, y) plus 180 degrees.
    const auto atan2_plus180 = [](double x, double y) {
      return std::atan2(y, x) * 180 / std::numbers::pi + 180;
    };
    const double pitch = 180 - std::fmod(atan2_plus180(-g.y, -g.z) + 90, 360);
    const double roll = 270 - atan2_plus180(-g.x, std::hypot(g.y, g.z));
    EXPECT_NEAR(angle_difference(roll, truth.roll), 0, 1e-6) << truth.pitch << " " << truth.roll;
    if (truth.roll == 0) {
      EXPECT_NEAR(angle_difference(pitch, truth.pitch), 0, 1e-6) << truth.pitch;
    }
  }
}

}  // namespace
}  // namespace vphone
