// The activation loop and its workers on the virtual phone: what reaches the
// driver between an open and a close, and what happens around them.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "daemon/activation.h"
#include "device/accel.h"
#include "device/compass_driver.h"
#include "device/phone_fixture.h"
#include "device/process_state.h"
#include "measure/measure_state.h"
#include "measure/registers.h"
#include "settings/calibration.h"
#include "vphone/phone/backend.h"

namespace {

using daemon_test::PhoneTest;
using vphone_test::micros;

class ActivationTest : public PhoneTest {
 protected:
  // The measurement path's start-up, as the entry runs it before the loop.
  void StartDaemon(int mode) {
    ASSERT_EQ(open_accel(), 1);
    accelOpened = 1;
    runMode = mode;
    ASSERT_TRUE(open_compass());
    init_measure_state(&measureState);
    load_calibration(&measureState);
    init_chip(&measureState);
  }

  std::vector<vphone::RecordedReport> Reports() { return vphone::run_snapshot().reports; }
};

TEST_F(ActivationTest, DemoSweepRunsFromOpenToCloseAndContinuesNextTime) {
  // GIVEN two activations; the first closes during a demo sleep.
  Install(R"({"activations": [{"open": 1, "close": 2.05}, {"open": 3, "close": 3.25}]})");
  CaptureTrace();
  vphone::DaemonThread daemon;
  StartDaemon(kRunDemo);

  run_activation(kMeasurePathHooks);
  // THEN one report every 100 ms from the open, azimuth, pitch and roll 0, 10,
  // ...; none after the close, although the worker ran until its sleep ended.
  std::vector<vphone::RecordedReport> first = Reports();
  ASSERT_EQ(first.size(), 11u);
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].time, micros(1.0 + 0.1 * static_cast<double>(i)));
    EXPECT_EQ(first[i].values[0], static_cast<int16_t>(10 * i));
    EXPECT_EQ(first[i].values[1], static_cast<int16_t>(10 * i));
    EXPECT_EQ(first[i].values[2], static_cast<int16_t>(10 * i));
    EXPECT_EQ(first[i].values[5], 3);
  }
  EXPECT_EQ(accelOpened, 0);

  run_activation(kMeasurePathHooks);
  // The second activation picks the sweep up where the first one stopped.
  std::vector<vphone::RecordedReport> all = Reports();
  ASSERT_EQ(all.size(), 14u);
  EXPECT_EQ(all[11].time, micros(3.0));
  EXPECT_EQ(all[11].values[0], 110);
  EXPECT_EQ(all[13].values[0], 130);
  // Each activation after the first opens the accelerometer again.
  EXPECT_EQ(Events("open /dev/accel").size(), 2u);
}

TEST_F(ActivationTest, OpenReportOfZeroStartsNoWorkerButStillSavesAndReleases) {
  Install(R"({"activations": [{"open": 1, "close": 2, "opened": false}]})");
  CaptureTrace();
  vphone::DaemonThread daemon;
  StartDaemon(kRunMeasure);

  run_activation(kMeasurePathHooks);
  EXPECT_TRUE(Reports().empty());
  EXPECT_TRUE(Events("thread-start").empty());
  EXPECT_TRUE(Events("join").empty());
  EXPECT_NE(RootFile("data/misc/magd_set.txt").find("HSUC_HO_FORM0.x"), std::string::npos);
  EXPECT_EQ(accelFd, -1);  // released: the driver does not report it active
  EXPECT_EQ(accelOpened, 0);
}

TEST_F(ActivationTest, MeasurementWorkerReportsTenTimesASecondWithTheStoredLevel) {
  // GIVEN a stored LEVEL 2 and a field the DAC at zero can measure.
  Install(R"({"activations": [{"open": 1, "close": 3.05}],
              "settings": "[MZ3107]\nHSUC_HDST_FORM0=2\nHSUC_TEMP_FORM0=136\n"})");
  CaptureTrace();
  vphone::DaemonThread daemon;
  StartDaemon(kRunMeasure);

  run_activation(kMeasurePathHooks);
  // THEN a report 20 ms into every 100 ms cycle, the first with LEVEL 2; the
  // close at 3.05 s ends the worker after the sleep of the 3.02 s cycle.
  std::vector<vphone::RecordedReport> reports = Reports();
  ASSERT_EQ(reports.size(), 21u);
  EXPECT_EQ(reports.front().time, micros(1.02));
  EXPECT_EQ(reports.back().time, micros(3.02));
  EXPECT_EQ(reports.front().values[4], 2);
  std::vector<std::string> ends = Events("thread-end");
  ASSERT_EQ(ends.size(), 1u);
  for (const std::string& line : Trace()) {
    if (line.find("thread-end") != std::string::npos) {
      EXPECT_EQ(line.rfind("3.100000", 0), 0u) << line;
    }
  }
  // The run's start writes DAC and gain registers in one transfer.
  std::vector<std::string> starts = Events("write E1");
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts.front(), "write E1 00 00 00 07 07 07");
  // The worker's results are saved at the close.
  EXPECT_NE(RootFile("data/misc/magd_set.txt").find("HSUC_HDST_FORM0=2"), std::string::npos);
}

TEST_F(ActivationTest, FailingWaitForOpenPausesInsteadOfSpinning) {
  // A driver whose wait fails at once must not turn the loop into a busy loop
  // that rewrites the settings file many times a second.
  Install(R"({"activations": [{"open": 5, "close": 6}],
              "faults": {"requests": [{"request": "COMPASS_WAIT_OPEN", "errno": "EIO", "from": 0, "until": 2}]}})");
  CaptureTrace();
  vphone::DaemonThread daemon;
  StartDaemon(kRunMeasure);

  const double before = vphone::scenario_seconds();
  run_activation(kMeasurePathHooks);
  EXPECT_DOUBLE_EQ(vphone::scenario_seconds() - before, 1.0);
  EXPECT_EQ(RootFile("data/misc/magd_set.txt"), "(missing)");
  EXPECT_TRUE(Events("wait-close").empty());
}

// GIVEN a save at the close that fails (not saved, or written without the
// folder's sync), and a settings file changed before the next open as a
// console would change it
// THEN the next open does not reload: the calibration in memory stays, to be
// saved again at the next close. After a save that succeeded it reloads.
TEST_F(ActivationTest, FailedSaveSkipsTheNextReload) {
  struct Row {
    const char* what;
    const char* faults;
    bool reloaded;
  };
  // The last row leaves the loop's memory of a failed save cleared for the
  // tests after it.
  const Row rows[] = {
      {"written, the folder's sync failed", R"({"settingsFolderSyncFails": true})", false},
      {"not saved", R"({"settingsReadOnly": true})", false},
      {"saved", "{}", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Install(std::string(R"({"activations": [{"open": 1, "close": 2, "opened": false},
                                            {"open": 3, "close": 4, "opened": false}],
                            "settings": "[MZ3107]\nAS.x=250\n", "faults": )") +
            row.faults + "}");
    vphone::DaemonThread daemon;
    StartDaemon(kRunMeasure);
    ASSERT_EQ(measureState.accelSensitivity.x, 250);
    run_activation(kMeasurePathHooks);
    // Past the read-only model, as another process would write it.
    std::ofstream(vphone::root_folder() + "/data/misc/magd_set.txt") << "[MZ3107]\nAS.x=300\n";
    run_activation(kMeasurePathHooks);
    EXPECT_EQ(measureState.accelSensitivity.x, row.reloaded ? 300 : 250);
    platform_close(compassFd);
    daemon_test::reset_process_state();
  }
}

}  // namespace
