// The models' defaults, each measured from what the default model does and
// pinned against the figure its notes give (vphone/model/model.h), with the source of
// that figure; and the formations' mountings against the daemon's own.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>

#include "backend_harness.h"
#include "measure/measure_state.h"
#include "vphone/model/model.h"
#include "vphone/scenario/scenario.h"

namespace vphone {
namespace {

// A default MZ3107 on identity axes, reset, its gains written from its own
// adjustment bytes as the daemon writes them.
struct DefaultChip {
  ChipConfig cfg;
  ChipState state;
  std::mt19937 rng{1};
  DefaultChip() {
    cfg.mounting = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    chip_reset(state);
    chip_write(state, cfg, kRegGainX, cfg.adjustment.data(), 3, ChipEnvironment{}, rng);
  }
  // ST at time t (µs) after a mode write of 0x00 at 0.
  int status_at(Micros t) {
    ChipEnvironment env;
    env.time = 0;
    const uint8_t measure = kModeMeasure;
    chip_write(state, cfg, kRegMode, &measure, 1, env, rng);
    uint8_t st = 0xAA;
    chip_read(state, cfg, kRegStatus, &st, 1, t);
    return st;
  }
};

// The time from the mode write to the latch: the first microsecond at which ST
// reads 1.
double conversion_ms() {
  Micros lo = 0, hi = 1000000;
  while (hi - lo > 1) {
    const Micros mid = (lo + hi) / 2;
    (DefaultChip().status_at(mid) == 1 ? hi : lo) = mid;
  }
  return DefaultChip().status_at(0) == 1 ? 0.0 : static_cast<double>(hi) / 1000.0;
}

// Counts of the noise-free MZ3107 along chip x for a field of 48 µT on x.
double mz3107_counts_for_48_microtesla() {
  ChipConfig cfg;
  cfg.mounting = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  ChipEnvironment env;
  env.fieldMicroTesla = {48, 0, 0};
  return chip_counts(cfg, env).x;
}

// The combined chip's reading of 100 µT (one gauss) along one of its own axes.
double combo_counts_per_gauss(int axis) {
  ComboConfig cfg;
  cfg.noiseCounts = 0;
  // Phone axes of the chip's x, y, z (phone_to_combo: chip = (phone y, phone x, -phone z)).
  const Vec3d along[3] = {{0, 100, 0}, {100, 0, 0}, {0, 0, -100}};
  std::mt19937 rng(1);
  const std::array<int16_t, 3> v = combo_values(cfg, along[axis], rng);
  return axis == 2 ? v[2] : v[static_cast<size_t>(axis)];
}

double separate_counts_per_g() {
  AccelConfig cfg;
  cfg.noiseG = 0;
  std::mt19937 rng(1);
  return accel_raw_separate({0, 0, 1}, cfg, rng)[2];
}

double combo_accel_counts_per_g() {
  AccelConfig cfg;
  cfg.noiseG = 0;
  std::mt19937 rng(1);
  return accel_raw_combo({0, 0, -1}, cfg, rng)[2];
}

// Scenario defaults: an empty scenario.
Scenario empty_scenario() {
  Scenario s;
  std::string error;
  EXPECT_TRUE(parse_scenario("{}", "empty.json", &s, &error)) << error;
  return s;
}

struct Figure {
  const char* what;
  std::function<double()> measured;
  double expected;
  double tolerance;
  const char* source;
};

TEST(ModelDefaults, EachFigureAsItsNotesGiveIt) {
  const Figure figures[] = {
      {"MZ3107 conversion time, ms", conversion_ms, 18.0, 0.0,
       "chip notes: the latch comes after a conversion time shorter than the daemon's 20 ms wait"},
      {"MZ3107 counts for 48 uT", mz3107_counts_for_48_microtesla, 45.0, 1e-9,
       "ChipConfig: 0.9375 counts per microtesla at nominal sensitivity"},
      {"MZ3107 sensitivity at the default adjustment byte",
       [] { return double(chip_sensitivity(ChipConfig{}.adjustment[0])); }, 800.0, 0.0,
       "the daemon decodes the adjustment nibble 7 to its base 800"},
      {"MZ3107 gain one step above the nibble", [] { return gain_skew(0x78, 0x77); }, 1.0 + 1.0 / 16.0, 1e-12,
       "chip notes: each gain step off the adjustment nibble scales the axis by 1/16"},
      {"MZ3107 field byte per DAC unit", [] { return double(field_byte(0, 0x81) - field_byte(0, 0x80)); }, 16.0, 0.0,
       "one DAC unit moves the field by 256 field units of 1/16 count"},
      {"MZ3107 noise, counts RMS", [] { return ChipConfig{}.noiseCounts; }, 0.4, 0.0, "ChipConfig"},
      {"combined chip x, counts per gauss", [] { return combo_counts_per_gauss(0); }, 230.0, 0.0,
       "the daemon's report scale of the field, 230 counts per gauss"},
      {"combined chip y, counts per gauss", [] { return combo_counts_per_gauss(1); }, 230.0, 0.0,
       "the daemon's report scale of the field, 230 counts per gauss"},
      {"combined chip z, counts per gauss", [] { return combo_counts_per_gauss(2); }, 205.0, 0.0,
       "the daemon's z correction 230 / 205"},
      {"combined chip conversions per second",
       [] { return std::round(1e6 / static_cast<double>(combo_conversion_period(ComboConfig{}))); }, 75.0, 0.0,
       "combo notes: the fastest output rate, the only one above the start-up's 40 samples a second"},
      {"separate accelerometer, counts per g", separate_counts_per_g, 128.0, 0.0, "the daemon's k2 = 1/128"},
      {"combined chip's accelerometer, counts per g", combo_accel_counts_per_g, 1024.0, 0.0,
       "the combo path's gravity scale, 1024"},
      {"accelerometer delay before anyone sets it, ms", [] { return double(empty_scenario().device.accelDelay); },
       200.0, 0.0, "scenario defaults: a delay the daemon must change to 100"},
      {"accelerometer renewal at delay 100, ms", [] { return accel_renewal_period(100) / 1000.0; }, 100.0, 0.0,
       "accelerometer notes: a new reading every delay ms"},
      {"accelerometer noise, g RMS", [] { return AccelConfig{}.noiseG; }, 0.003, 0.0, "AccelConfig"},
      {"Earth's field, uT", [] { return WorldConfig{}.fieldMicroTesla; }, 48.0, 0.0, "WorldConfig"},
      {"inclination, degrees", [] { return WorldConfig{}.inclinationDeg; }, 60.0, 0.0, "WorldConfig"},
  };
  for (const Figure& f : figures) {
    EXPECT_NEAR(f.measured(), f.expected, f.tolerance) << f.what << " (" << f.source << ")";
  }
  // The conversion time lies inside the daemon's wait.
  EXPECT_GT(conversion_ms(), 0.0);
  EXPECT_LT(conversion_ms(), 20.0);
}

// Each formation its own hard-iron offset and mounting: formation 1 as the
// daemon's formation-1 axis matrices place the chips, unless a scenario says
// otherwise; formation 0 as the board says.
class FormationModel : public vphone_test::BackendTest {};

TEST_F(FormationModel, FormationOneMountsTheChipsAsTheDaemonsMatricesSay) {
  Install(R"({"device": {"board": "MSM7X25_K3100.V1"}})");
  MeasureState m{};
  init_measure_state(&m);
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(kFormationOneMagMounting[i], m.magAxisMatrix[1][i]) << i;
    EXPECT_EQ(kFormationOneAccelMounting[i], m.accelAxisMatrix[1][i]) << i;
    EXPECT_EQ(scenario_.device.chip.mounting[i], m.magAxisMatrix[0][i]) << i;
    EXPECT_EQ(i % 4 == 0 ? 1 : 0, m.accelAxisMatrix[0][i]) << "formation 0's accelerometer on the phone's axes";
  }
}

TEST(FormationConfig, EachFormationHasItsOffsetAndMounting) {
  Scenario s;
  std::string error;
  ASSERT_TRUE(parse_scenario(R"({"device": {"board": "MSM7X25_K3100.V1", "hardOffsetCounts": [10, 20, 30],
                                            "noiseCounts": 0,
                                            "formation1": {"hardOffsetCounts": [-40, 5, 60]}}})",
                             "f.json", &s, &error))
      << error;
  const ChipConfig& cfg = s.device.chip;
  ChipEnvironment env;
  env.fieldMicroTesla = {48, 0, 0};  // along the phone's x
  for (int f = 0; f < 2; ++f) {
    SCOPED_TRACE("formation " + std::to_string(f));
    env.formation = f;
    const Vec3d c = chip_counts(cfg, env);
    const Vec3d o = f == 0 ? Vec3d{10, 20, 30} : Vec3d{-40, 5, 60};
    // chip = M^T * phone: the phone's x lies along the chip axis whose row-0
    // entry of M is nonzero, with that sign.
    const std::array<int, 9>& m = f == 0 ? cfg.mounting : kFormationOneMagMounting;
    const double along[3] = {m[0] * 45.0, m[1] * 45.0, m[2] * 45.0};
    EXPECT_NEAR(c.x, o.x + along[0], 1e-9);
    EXPECT_NEAR(c.y, o.y + along[1], 1e-9);
    EXPECT_NEAR(c.z, o.z + along[2], 1e-9);
    const Vec3d off = chip_offset_counts(cfg, 25, f);
    EXPECT_EQ(off.x, o.x);
  }
  // Without an offset of its own, formation 1 keeps formation 0's surroundings.
  ChipConfig same;
  same.hardOffsetCounts = {7, 8, 9};
  EXPECT_EQ(chip_offset_counts(same, 25, 1).z, 9);

  // The accelerometer in formation 1: the library vector on the phone's axes
  // is M times the chip's.
  const AccelConfig accel;
  const Vec3d g{0.6, -0.8, 0};
  const Vec3d chip = accel_chip_gravity(accel, g, 1);
  const std::array<int, 9>& a = kFormationOneAccelMounting;
  EXPECT_NEAR(a[0] * chip.x + a[1] * chip.y + a[2] * chip.z, g.x, 1e-12);
  EXPECT_NEAR(a[3] * chip.x + a[4] * chip.y + a[5] * chip.z, g.y, 1e-12);
  EXPECT_NEAR(a[6] * chip.x + a[7] * chip.y + a[8] * chip.z, g.z, 1e-12);
  EXPECT_EQ(accel_chip_gravity(accel, g, 0).x, g.x);

  // A scenario's own mounting for formation 1; a mirrored one is refused.
  ASSERT_TRUE(parse_scenario(R"({"device": {"formation1": {"mounting": [1, 0, 0, 0, 1, 0, 0, 0, 1],
                                                          "accelMounting": [0, 1, 0, -1, 0, 0, 0, 0, 1]}}})",
                             "m.json", &s, &error))
      << error;
  EXPECT_EQ(s.device.chip.formationOneMounting, (std::array<int, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(s.device.accel.formationOneMounting, (std::array<int, 9>{0, 1, 0, -1, 0, 0, 0, 0, 1}));
  EXPECT_FALSE(parse_scenario(R"({"device": {"formation1": {"mounting": [1, 0, 0, 0, 1, 0, 0, 0, -1]}}})", "x.json",
                              &s, &error));
  EXPECT_NE(error.find("device.formation1.mounting"), std::string::npos) << error;
}

}  // namespace
}  // namespace vphone
