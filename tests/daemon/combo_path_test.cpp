// The combined chip's path in the activation loop: its hooks around each
// activation, and the combo worker between the open and the close.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "combo/combo_calibration.h"
#include "combo/combo_heading.h"
#include "combo/combo_run.h"
#include "daemon/activation.h"
#include "daemon/combo_path.h"
#include "device/accel.h"
#include "device/compass_driver.h"
#include "device/phone_fixture.h"
#include "device/process_state.h"
#include "vphone/phone/backend.h"

namespace {

using vphone_test::micros;

void reset_combo_values() {
  comboState = ComboState{};
  comboOffsets = Vec3s{0, 0, 0};
  startupSampleCounter = 0;
  workerSampleCounter = 0;
  comboRunMode[0] = '\0';
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ComboPathTest : public daemon_test::PhoneTest {
 protected:
  void SetUp() override {
    PhoneTest::SetUp();
    reset_combo_values();
  }
  void TearDown() override {
    reset_combo_values();
    PhoneTest::TearDown();
  }
  // The entry's start of the combined chip's path, up to the activation loop.
  void StartPath() {
    ASSERT_EQ(open_accel(), 1);
    accelOpened = 1;
    ASSERT_TRUE(open_compass());
    prepare_combo_path();
  }
  std::string Settings() { return RootFile("data/misc/magd_set.txt"); }
};

TEST_F(ComboPathTest, HooksAroundEachActivation) {
  // GIVEN stored offsets, an activation, one whose open reports 0, and another.
  Install(R"({"device": {"accelerometer": "st_303dlm"},
              "combo": {"hardOffsetCounts": [60, -45, 30]},
              "motion": {"segments": [{"kind": "hold", "duration": 10, "azimuth": 45, "pitch": 20}]},
              "settings": "[MZ3107]\nx-offset0=60\ny-offset0=-45\nz-offset0=30\n",
              "activations": [{"open": 1, "close": 2.05}, {"open": 3, "close": 4, "opened": false},
                              {"open": 5, "close": 5.55}]})");
  CaptureTrace();
  vphone::DaemonThread daemon;
  StartPath();
  ASSERT_EQ(is_calibrated(&comboState), 1);

  ::testing::internal::CaptureStderr();
  run_activation(kComboPathHooks);
  const std::vector<vphone::RecordedReport> first = vphone::run_snapshot().reports;
  // THEN a report every 100 ms from the open, the close at 2.05 s ending the
  // worker after the sleep of the 2.0 s sample; positions 6-11 are zero.
  ASSERT_EQ(first.size(), 11u);
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].time, micros(1.0 + 0.1 * static_cast<double>(i)));
    for (size_t k = 6; k < 12; ++k) EXPECT_EQ(first[i].values[k], 0);
  }
  // The heading is computed from the first sample on: smoothed from 180 toward
  // the hold's 45 degrees.
  EXPECT_NE(first.front().values[0], 0);
  EXPECT_EQ(workerSampleCounter, 11u);
  EXPECT_NE(Settings().find("x-offset0=60\n"), std::string::npos) << Settings();

  // Between activations a stored file with other offsets: the path does not
  // reload at the open, and its save after the join (no worker ran) puts the
  // offsets it keeps back.
  std::ofstream(vphone::root_folder() + "/data/misc/magd_set.txt") << "[MZ3107]\nx-offset0=1\ny-offset0=2\nz-offset0=3\n";
  run_activation(kComboPathHooks);
  EXPECT_EQ(vphone::run_snapshot().reports.size(), 11u);
  EXPECT_EQ(comboState.offset[0], 60);
  EXPECT_NE(Settings().find("x-offset0=60\n"), std::string::npos) << Settings();
  EXPECT_NE(Settings().find("z-offset0=30\n"), std::string::npos) << Settings();

  run_activation(kComboPathHooks);
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::vector<vphone::RecordedReport> all = vphone::run_snapshot().reports;
  ASSERT_EQ(all.size(), 17u);
  EXPECT_EQ(all[11].time, micros(5.0));
  // The worker counter runs on across activations: 17 samples, the last at
  // time 16 * 25.
  EXPECT_EQ(workerSampleCounter, 17u);
  EXPECT_EQ(comboState.lastTime, 16 * 25);

  // One "st303: Compass OPEN" line per wait for the open, whatever it reported.
  EXPECT_EQ(count(log, "st303: Compass OPEN \n"), 3u) << log;
  EXPECT_EQ(Events("thread-start").size(), 2u);
  // The combined chip is only read: no register write, no reset.
  EXPECT_TRUE(Events("write").empty());
  EXPECT_TRUE(Events("reset").empty());
  EXPECT_EQ(accelOpened, 0);
}

TEST_F(ComboPathTest, UncalibratedWorkerReportsHeadingZeroAndSavesZeros) {
  // GIVEN no stored offsets and a phone that stays still: the start-up
  // calibration takes its 5000 samples in vain (125 s).
  Install(R"({"device": {"accelerometer": "st_303dlh"},
              "motion": {"segments": [{"kind": "hold", "duration": 200, "azimuth": 100, "pitch": 20}]},
              "activations": [{"open": 130, "close": 131.05}]})");
  vphone::DaemonThread daemon;
  ::testing::internal::CaptureStderr();
  StartPath();
  run_activation(kComboPathHooks);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(log, "main:read runmode failed :  \n"), 5000u);
  EXPECT_EQ(count(log, "main:please calibrate compass!!!  \n"), 1u);
  const std::vector<vphone::RecordedReport> reports = vphone::run_snapshot().reports;
  ASSERT_EQ(reports.size(), 11u);
  EXPECT_EQ(reports.front().time, micros(130.0)) << "no report before the first activation";
  // Outside factory mode an uncalibrated heading stays 0; pitch is still
  // reported.
  for (const vphone::RecordedReport& r : reports) {
    EXPECT_EQ(r.values[0], 0);
    EXPECT_NEAR(r.values[1], 20 * 64, 64);
  }
  // The save after the close stores the zero offsets; the next start deletes
  // that file and calibrates again.
  EXPECT_NE(Settings().find("x-offset0=0\n"), std::string::npos) << Settings();
}

}  // namespace
