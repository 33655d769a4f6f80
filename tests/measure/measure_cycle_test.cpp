// The measurement cycle: order of the steps, the result codes and the
// bookkeeping between the library calls, on a state prepared as a measurement
// run prepares it (compass closed, so nothing reaches a driver).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "device/board_id.h"
#include "measure/measure_cycle.h"
#include "measure/measure_state.h"
#include "measure/measurement_loop.h"

namespace {

bool same(const Vec3s& a, const Vec3s& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

template <typename T>
bool same_bytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

class MeasureCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Identification already done: the state takes the default board matrix
    // without looking for a board file.
    reset_board_identification();
    boardIdentified = 1;
    init_measure_state(&s);
    s.sensitivity[0] = s.sensitivity[1] = s.sensitivity[2] = 800;
    s.accelVector = Vec3s{0, 0, -720};  // flat, screen up
  }
  void TearDown() override { reset_board_identification(); }

  // Begins a run for formation f (its slots as they are).
  void begin(int16_t f) {
    s.formation = f;
    begin_measurement(&s);
  }

  int16_t cycle(int16_t t, int16_t x, int16_t y, int16_t z, int16_t previous) {
    const int16_t sample[4] = {t, x, y, z};
    return measure_cycle(sample, &s, previous);
  }

  MeasureState s;
};

TEST_F(MeasureCycleTest, FormationChangeReturnsAfterTheSampleEnteredTheHistory) {
  begin(0);
  s.azimuth = 1234;
  s.magVector = Vec3s{5, 6, 7};
  MeasureState before;
  std::memcpy(&before, &s, sizeof s);

  s.formation = 1;
  EXPECT_EQ(cycle(136, 150, 100, 128, 0), kCycleFormation);

  EXPECT_TRUE(same(s.history[0], Vec3s{(150 - 128) * 16, (100 - 128) * 16, 0}));
  EXPECT_EQ(s.rawTemperature, 136);
  EXPECT_EQ(s.temperature, (880 - 5 * 136) >> 3);
  EXPECT_EQ(s.suspendCount, kSuspendCycles);
  // No DAC check, estimation or orientation.
  EXPECT_TRUE(same_bytes(s.dacSearch, before.dacSearch));
  EXPECT_TRUE(same_bytes(s.estimation, before.estimation));
  EXPECT_TRUE(same(s.hardOffset, before.hardOffset));
  EXPECT_EQ(s.azimuth, 1234);
  EXPECT_TRUE(same(s.magVector, Vec3s{5, 6, 7}));
}

TEST_F(MeasureCycleTest, SuspendCountSkipsDacCheckAndEstimationButNotTheOrientation) {
  begin(0);
  s.suspendCount = 3;
  s.magVector = Vec3s{5, 6, 7};
  MeasureState before;
  std::memcpy(&before, &s, sizeof s);

  // A saturated x byte would start a DAC search in a normal cycle.
  testing::internal::CaptureStdout();
  EXPECT_EQ(cycle(136, 255, 128, 100, 0), kCycleOrientation);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Suspend cycle count = 2\n");

  EXPECT_EQ(s.suspendCount, 2);
  EXPECT_TRUE(same_bytes(s.dacSearch, before.dacSearch));
  EXPECT_TRUE(same_bytes(s.estimation, before.estimation));
  EXPECT_TRUE(same(s.hardOffset, before.hardOffset));
  // The orientation is fresh: the field of this sample, offset-corrected.
  Vec3s expected{0, 0, 0};
  scale_field(Vec3s{(255 - 128) * 16, 0, (100 - 128) * 16}, s.hardOffset, s.sensitivity, 800, &expected);
  EXPECT_TRUE(same(s.magVector, expected));

  testing::internal::CaptureStdout();
  EXPECT_EQ(cycle(136, 255, 128, 100, 0), kCycleOrientation);
  EXPECT_EQ(cycle(136, 255, 128, 100, 0), kCycleOrientation);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Suspend cycle count = 1\nSuspend cycle count = 0\n");
  // Countdown over: the same reading now starts the search.
  testing::internal::CaptureStdout();
  EXPECT_EQ(cycle(136, 255, 128, 100, 0), kCycleDacStarted);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "DAC Search algorithm is started.\n");
}

TEST_F(MeasureCycleTest, DacSearchRunsNineCyclesAndRestartsTheEstimation) {
  s.levelByForm[0] = 2;  // the stored LEVEL counts as one accepted estimate
  begin(0);
  ASSERT_EQ(s.estimation.count, 1);
  const Vec3s offset = s.hardOffset;

  testing::internal::CaptureStdout();
  EXPECT_EQ(cycle(136, 0, 128, 128, 0), kCycleDacStarted);
  EXPECT_TRUE(same(s.offsetDac, Vec3s{0, 0, 0}));
  for (int step = 0; step < 7; ++step) EXPECT_EQ(cycle(136, 60, 128, 128, 0), kCycleDacStep) << step;
  EXPECT_EQ(cycle(136, 130, 128, 128, 0), kCycleDacFinished);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "DAC Search algorithm is started.\nDAC Search algorithm is finished.\n");

  EXPECT_TRUE(same(s.hardOffset, offset));
  EXPECT_EQ(s.estimation.level, 0);
  EXPECT_EQ(s.estimation.count, 0);
}

struct DriftCase {
  int16_t stored;
  int16_t raw;
  bool resets;
};

// Drift is |raw - stored| in 16 bits; 24 or more restarts the estimation.
const DriftCase kDriftCases[] = {
    {100, 124, true}, {100, 123, false}, {100, 76, true},
    {100, 77, false}, {100, 100, false}, {0, 255, true},
};

TEST_F(MeasureCycleTest, TemperatureDriftOf24RestartsTheEstimation) {
  for (const auto& c : kDriftCases) {
    SetUp();
    s.levelByForm[0] = 2;
    s.temperatureByForm[0] = c.stored;
    begin(0);
    ASSERT_EQ(cycle(c.raw, 140, 120, 130, 0), kCycleOrientation);
    // A restart drops the stored LEVEL 2 to 0 and records the new temperature.
    EXPECT_EQ(s.level, c.resets ? 0 : 2) << c.stored << " -> " << c.raw;
    EXPECT_EQ(s.estimation.count, c.resets ? 0 : 1) << c.stored << " -> " << c.raw;
    EXPECT_EQ(s.temperatureByForm[0], c.resets ? c.raw : c.stored) << c.stored << " -> " << c.raw;
  }
}

TEST_F(MeasureCycleTest, NewOffsetIsSavedInTheFormationsSlots) {
  // GIVEN formation 1 starting with DAC (0x85, 0x02, 0x90), no offset, and
  // formation 0's slots holding other values.
  s.offsetDacByForm[1] = Vec3s{0x85, 0x02, 0x90};
  s.temperatureByForm[1] = 130;
  s.hardOffsetByForm[0] = Vec3s{11, 22, 33};
  s.offsetDacByForm[0] = Vec3s{0x81, 0x82, 0x83};
  s.levelByForm[0] = 3;
  s.temperatureByForm[0] = 99;
  begin(1);
  // The run has copied formation 1's slots; mark them to see the copy back.
  s.offsetDacByForm[1] = Vec3s{0, 0, 0};
  s.hardOffsetByForm[1] = Vec3s{1, 2, 3};
  s.levelByForm[1] = 7;

  // WHEN the phone turns through all directions around a hard-iron offset of
  // (10, -8, 5) counts with a field of 40 counts.
  std::mt19937 rng(7);
  std::normal_distribution<double> gauss(0.0, 1.0);
  bool accepted = false;
  for (int i = 0; i < 4000 && !accepted; ++i) {
    double d[3] = {gauss(rng), gauss(rng), gauss(rng)};
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const auto raw = [&](double centre, double v) {
      return static_cast<int16_t>(std::lround(128 + centre + 40 * v / len));
    };
    const int32_t level_before = s.level;
    ASSERT_EQ(cycle(136, raw(10, d[0]), raw(-8, d[1]), raw(5, d[2]), 1), kCycleOrientation);
    accepted = s.level != level_before;
  }

  // THEN the cycle that determined the offset saved it with the DAC setting,
  // LEVEL and temperature for formation 1 only.
  ASSERT_TRUE(accepted);
  EXPECT_GT(s.level, 0);
  EXPECT_TRUE(same(s.hardOffsetByForm[1], s.hardOffset));
  EXPECT_FALSE(same(s.hardOffset, Vec3s{0, 0, 0}));
  EXPECT_TRUE(same(s.offsetDacByForm[1], Vec3s{0x85, 0x02, 0x90}));
  EXPECT_EQ(s.levelByForm[1], s.level);
  EXPECT_EQ(s.temperatureByForm[1], 136);
  EXPECT_TRUE(same(s.hardOffsetByForm[0], Vec3s{11, 22, 33}));
  EXPECT_TRUE(same(s.offsetDacByForm[0], Vec3s{0x81, 0x82, 0x83}));
  EXPECT_EQ(s.levelByForm[0], 3);
  EXPECT_EQ(s.temperatureByForm[0], 99);
}

TEST_F(MeasureCycleTest, ReportedAzimuthIsTheSmoothedValue) {
  begin(0);
  s.temperatureByForm[0] = 136;
  s.azimuth = 1000;
  const int16_t x = 160, y = 110, z = 100;
  ASSERT_EQ(cycle(136, x, y, z, 0), kCycleOrientation);

  // The orientation of this sample alone (the history held nothing before).
  Vec3s field{(x - 128) * 16, (y - 128) * 16, (z - 128) * 16};
  Vec3s mag{0, 0, 0};
  scale_field(field, s.hardOffset, s.sensitivity, 800, &mag);
  int16_t azimuth = 0, inclination = 0, mag_len = 0, accel_len = 0, pitch = 0, roll = 0, matrix[9];
  compute_orientation(mag, s.accelVector, s.referenceVector, s.magAxisMatrix[0], s.accelAxisMatrix[0], &azimuth,
                      &inclination, &mag_len, &accel_len, &pitch, &roll, matrix);
  const int16_t smoothed = smooth_azimuth(azimuth, 1000, kAzimuthSmoothingGain);
  ASSERT_NE(smoothed, azimuth);
  EXPECT_EQ(s.azimuth, smoothed);
  EXPECT_EQ(s.pitch, pitch);
  EXPECT_EQ(s.roll, roll);
}

}  // namespace
