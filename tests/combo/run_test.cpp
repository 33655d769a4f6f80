// The combined chip's run: the report and its filter, the samples as the chip
// delivers them, and the start-up calibration on the virtual phone.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "combo/combo_run.h"
#include "combo_test_support.h"
#include "device/accel.h"
#include "device/compass_driver.h"
#include "device/phone_fixture.h"
#include "device/process_state.h"
#include "vphone/phone/backend.h"

namespace {

using combo_test::fresh_state;
using combo_test::sample;

TEST(ComboReport, FilterAndFieldScaling) {
  ComboState st = fresh_state();
  set_combo_offsets(&st, 100, -200, 300);
  st.heading = 359;
  ComboFilter filter;
  int16_t out[6];

  // The field equal to the offsets from a zero filter state: positions 3-5 are 0.
  const ComboSample level = sample(0, 0, 1024, 100, -200, 300);
  build_combo_report(&st, &level, &filter, out);
  EXPECT_EQ(out[0], 359 * 64);
  EXPECT_EQ(out[1], 0);  // flat, screen up
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[4], 0);
  EXPECT_EQ(out[5], 0);

  // 10 counts from a zero state: 10 * 0.39999998 = 3.9999998 truncates to 3
  // (with 0.4 it would be 4); 3 / 230 * 1600 = 20.87 -> 20, y and z turned.
  const ComboSample ten = sample(0, 0, 1024, 110, -190, 310);
  build_combo_report(&st, &ten, &filter, out);
  EXPECT_EQ(filter.f[0], 3);
  EXPECT_EQ(out[3], 20);
  EXPECT_EQ(out[4], -20);
  EXPECT_EQ(out[5], -20);
  // Again: 3.9999998 + 3 * 0.6 = 5.7999998 -> 5; 5 / 230 * 1600 = 34.8 -> 34.
  build_combo_report(&st, &ten, &filter, out);
  EXPECT_EQ(filter.f[1], 5);
  EXPECT_EQ(out[3], 34);
  EXPECT_EQ(out[4], -34);
}

TEST(ComboReport, LargeFieldsSaturate) {
  // Beyond |f| of about 4710 the scaled field leaves int16: it saturates
  // instead of wrapping to the other sign. The differences to the offsets
  // saturate in 16 bits as well.
  ComboState st = fresh_state();
  set_combo_offsets(&st, -32768, 32767, -32768);
  ComboFilter filter;
  filter.f[0] = 32767;
  filter.f[1] = -32768;
  filter.f[2] = 32767;
  // Differences 65535, -65535, 65535 saturate to 32767, -32768, 32767.
  const ComboSample s = sample(0, 0, 1024, 32767, -32768, 32767);
  int16_t out[6];
  build_combo_report(&st, &s, &filter, out);
  EXPECT_GE(filter.f[0], 32766);
  EXPECT_LE(filter.f[1], -32767);
  EXPECT_GE(filter.f[2], 32766);
  EXPECT_EQ(out[3], 32767);
  EXPECT_EQ(out[4], 32767);
  EXPECT_EQ(out[5], -32768);
  const ComboSample five_thousand = sample(0, 0, 1024, 5000, 0, 0);
  ComboState plain = fresh_state();
  ComboFilter from_zero;
  from_zero.f[0] = 5000;
  build_combo_report(&plain, &five_thousand, &from_zero, out);
  EXPECT_EQ(out[3], 32767) << "5000 / 230 * 1600 = 34782";
}

TEST(ComboSampleScale, ZIsScaledToTheXYGain) {
  // The start-up loop's z * 230 / 205 and the worker's z * 1.1219512 give the
  // same whole counts for every int16 reading.
  for (int z = -32768; z <= 32767; ++z) {
    const auto v = static_cast<int16_t>(z);
    ASSERT_EQ(scale_combo_z(v, ComboZScale::StartUp), scale_combo_z(v, ComboZScale::Worker)) << z;
  }
  EXPECT_EQ(scale_combo_z(205, ComboZScale::Worker), 230);
  EXPECT_EQ(scale_combo_z(-205, ComboZScale::StartUp), -230);
  EXPECT_EQ(scale_combo_z(100, ComboZScale::Worker), 112);  // 112.195 truncated
  // Above 29205 counts the scaled value leaves int16: saturated.
  EXPECT_EQ(scale_combo_z(32767, ComboZScale::Worker), 32767);
  EXPECT_EQ(scale_combo_z(-32768, ComboZScale::StartUp), -32768);
}

class ComboRunTest : public daemon_test::PhoneTest {
 protected:
  void SetUp() override {
    PhoneTest::SetUp();
    combo_test::reset_combo_values();
  }
  void TearDown() override {
    combo_test::reset_combo_values();
    PhoneTest::TearDown();
  }
  void OpenDevices() {
    ASSERT_EQ(open_accel(), 1);
    accelOpened = 1;
    ASSERT_TRUE(open_compass());
  }
};

TEST_F(ComboRunTest, SampleAsTheChipDeliversIt) {
  // GIVEN a noise-free chip with a negative offset on x, lying flat facing north.
  Install(R"({"device": {"accelerometer": "st_303dlh", "accelNoiseG": 0},
              "combo": {"countsPerMicroTesla": 2.3, "hardOffsetCounts": [-300, 200, -100], "noiseCounts": 0},
              "motion": {"segments": [{"kind": "hold", "duration": 10, "azimuth": 0, "pitch": 30}]}})");
  vphone::DaemonThread daemon;
  OpenDevices();
  vphone::ComboConfig cfg;
  cfg.countsPerMicroTesla = 2.3;
  cfg.hardOffsetCounts = {-300, 200, -100};
  cfg.noiseCounts = 0;
  std::mt19937 rng(1);
  const vphone::Mat3 r = vphone::rotation_from_attitude({0, 30, 0});
  const std::array<int16_t, 3> chip = vphone::combo_values(cfg, vphone::field_in_phone(vphone::WorldConfig{}, r), rng);

  uint32_t counter = 0;
  const ComboSample s = take_combo_sample(&counter, ComboZScale::Worker);
  EXPECT_EQ(s.mx, chip[0]);
  EXPECT_EQ(s.my, chip[1]);
  EXPECT_EQ(s.mz, scale_combo_z(chip[2], ComboZScale::Worker));
  EXPECT_LT(s.mx, -200) << "big-endian bytes read as a signed value";
  // Gravity 30 degrees toward the top edge, in the chip's axes.
  EXPECT_EQ(s.ax, 0);
  EXPECT_EQ(s.ay, 512);
  EXPECT_EQ(s.az, 887);
  EXPECT_EQ(s.time, 0);
  EXPECT_EQ(counter, 1u);
  EXPECT_EQ(take_combo_sample(&counter, ComboZScale::Worker).time, 25);

  // The time wraps with the counter * 25 past 2^31.
  counter = 85899346;  // * 25 = 2^31 + 2
  EXPECT_EQ(take_combo_sample(&counter, ComboZScale::Worker).time, std::numeric_limits<int32_t>::min() + 2);
  EXPECT_EQ(counter, 85899347u);
}

TEST_F(ComboRunTest, StoredOffsetsStartTheCalibratedCollection) {
  // GIVEN stored offsets WHEN the path prepares THEN it is calibrated with
  // them and its collection starts afresh under the calibrated counts (an
  // i = 0 round of 30 estimates or fewer stops early, 62 or fewer change
  // nothing), not the first calibration's 4 and 15.
  Install(R"({"device": {"accelerometer": "st_303dlh"},
              "settings": "[MZ3107]\nx-offset0=11\ny-offset0=-12\nz-offset0=13\n"})");
  vphone::DaemonThread daemon;
  OpenDevices();
  ::testing::internal::CaptureStderr();
  prepare_combo_path();
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(is_calibrated(&comboState), 1);
  EXPECT_EQ(comboState.offset[0], 11);
  EXPECT_EQ(comboState.offset[2], 13);
  EXPECT_EQ(comboState.pointCount, 0);
  EXPECT_EQ(comboState.earlyStopCount, 30);
  EXPECT_EQ(comboState.acceptanceCount, 62);
  EXPECT_EQ(startupSampleCounter, 0u) << "no start-up calibration";
}

// A phone that holds still (no spaced samples) and then tumbles, noise-free:
// the start-up calibration completes about 5.1 s after the tumble starts (the
// samples see the chip's 75 Hz conversions). A hold of 119.875 s puts that on
// the 5000th and last sample, one of 119.9 s just beyond it.
std::string hold_then_tumble(const char* hold_seconds) {
  return std::string(R"({"device": {"accelerometer": "st_303dlh", "accelNoiseG": 0},
      "combo": {"countsPerMicroTesla": 2.3, "hardOffsetCounts": [60, -45, 30], "noiseCounts": 0},
      "motion": {"segments": [{"kind": "hold", "duration": )") +
         hold_seconds + R"(, "azimuth": 0}, {"kind": "tumble", "duration": 200, "fromPrevious": true}]}})";
}

TEST_F(ComboRunTest, CalibrationOnTheLastStartUpSampleIsSavedAndLogged) {
  Install(hold_then_tumble("119.875"));
  vphone::DaemonThread daemon;
  OpenDevices();
  ::testing::internal::CaptureStderr();
  prepare_combo_path();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(startupSampleCounter, kStartupSamples);
  ASSERT_EQ(is_calibrated(&comboState), 1);
  EXPECT_EQ(comboOffsets.x, 59);
  EXPECT_EQ(comboOffsets.y, -44);
  EXPECT_EQ(comboOffsets.z, 28);
  const std::string settings = RootFile("data/misc/magd_set.txt");
  EXPECT_NE(settings.find("x-offset0=59\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("y-offset0=-44\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("z-offset0=28\n"), std::string::npos) << settings;
  EXPECT_NE(log.find("main: calibration successful,x_offset:59  y_offset:-44 z_offset:28 \n"), std::string::npos);
}

TEST_F(ComboRunTest, StartUpCalibrationGivesUpAfter5000Samples) {
  Install(hold_then_tumble("119.9"));
  vphone::DaemonThread daemon;
  OpenDevices();
  ::testing::internal::CaptureStderr();
  prepare_combo_path();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(startupSampleCounter, kStartupSamples);
  EXPECT_EQ(is_calibrated(&comboState), 0);
  EXPECT_EQ(vphone::scenario_seconds(), 125.0) << "5000 samples every 25 ms";
  EXPECT_EQ(RootFile("data/misc/magd_set.txt"), "(missing)");
  EXPECT_EQ(log.find("calibration successful"), std::string::npos);
}

}  // namespace
