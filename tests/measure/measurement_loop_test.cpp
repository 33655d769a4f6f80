// The measurement loop on the virtual phone: DAC search runs, console mode,
// and the orientation report.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/accel.h"
#include "device/compass_driver.h"
#include "device/key_stop.h"
#include "device/phone_fixture.h"
#include "device/process_state.h"
#include "measure/measure_state.h"
#include "measure/measurement_loop.h"
#include "measure/registers.h"
#include "vphone/phone/backend.h"

namespace {

using daemon_test::PhoneTest;

class LoopTest : public PhoneTest {
 protected:
  // Compass and accelerometer open, the state initialised and the chip set up.
  void Prepare() {
    ASSERT_EQ(open_accel(), 1);
    ASSERT_TRUE(open_compass());
    init_measure_state(&state_);
    init_chip(&state_);
  }
  MeasureState state_;
};

TEST_F(LoopTest, DacSearchWritesOnlyTheDacRegistersAndDoesNotPause) {
  // GIVEN a hard-iron offset that saturates the field bytes with the DAC at 0,
  // and a key release that ends the console run at 2 s.
  Install(R"({"device": {"hardOffsetCounts": [160, -180, 150]},
              "keys": [{"time": 2, "code": 276, "value": 0}]})");
  Prepare();
  consoleMode = 1;
  CaptureTrace();
  vphone::DaemonThread daemon;
  testing::internal::CaptureStdout();
  measurement_loop(&state_);
  const std::string out = testing::internal::GetCapturedStdout();

  // THEN the run starts with DAC and gain together; the search starts with
  // zeros and then writes three DAC registers per cycle, cycle after cycle.
  std::vector<std::string> events = Events("");
  std::vector<std::string> writes;
  for (const std::string& e : events) {
    if (e.rfind("write E1", 0) == 0) writes.push_back(e);
  }
  ASSERT_GE(writes.size(), 10u);
  EXPECT_EQ(writes[0], "write E1 00 00 00 07 07 07");
  EXPECT_EQ(writes[1], "write E1 00 00 00 dac-search");
  for (size_t i = 2; i < 10; ++i) EXPECT_EQ(writes[i].size(), std::string("write E1 00 00 00").size()) << writes[i];
  // Between the search's writes only the 20 ms measurement waits pass.
  bool in_search = false;
  int search_writes = 0;
  for (const std::string& e : events) {
    if (e.rfind("write E1 00 00 00 dac-search", 0) == 0) in_search = true;
    if (!in_search) continue;
    if (e.rfind("write E1", 0) == 0 && ++search_writes == 9) break;
    if (e.rfind("sleep", 0) == 0) {
      EXPECT_EQ(e, "sleep 20000");
    }
  }
  EXPECT_EQ(search_writes, 9);
  EXPECT_NE(out.find("DAC Search algorithm is started.\n"), std::string::npos);
  EXPECT_NE(out.find("DAC Search algorithm is finished.\n"), std::string::npos);
  // After the search the field bytes are in range again.
  EXPECT_TRUE(state_.offsetDac.x != 0 || state_.offsetDac.y != 0 || state_.offsetDac.z != 0);
}

TEST_F(LoopTest, ConsoleModePrintsInsteadOfReporting) {
  Install(R"({"keys": [{"time": 0.5, "code": 30, "value": 0}, {"time": 1, "code": 276, "value": 1},
                       {"time": 1.05, "code": 276, "value": 0}]})");
  Prepare();
  consoleMode = 1;
  vphone::DaemonThread daemon;
  testing::internal::CaptureStdout();
  measurement_loop(&state_);
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_TRUE(vphone::run_snapshot().reports.empty());
  // One block per 100 ms cycle up to the release of the stop key; neither the
  // other key nor the press of the stop key ended the run.
  size_t blocks = 0;
  for (size_t at = out.find("FORMATION = 0\n"); at != std::string::npos; at = out.find("FORMATION = 0\n", at + 1)) {
    ++blocks;
  }
  EXPECT_EQ(blocks, 11u);
  EXPECT_GE(vphone::scenario_seconds(), 1.05);
  EXPECT_LT(vphone::scenario_seconds(), 1.2);
  EXPECT_EQ(keyFd, kNotOpen);  // the end step closed the input device
}

TEST_F(LoopTest, FormationChangeBeginsTheRunAgainWithThatFormationsCalibration) {
  // GIVEN formation 1 with a DAC setting of its own; the formation changes
  // after the third report and the activation ends after the twentieth.
  Install("{}");
  Prepare();
  state_.offsetDacByForm[1] = Vec3s{0x81, 0x82, 0x83};
  state_.levelByForm[1] = 2;
  int reports = 0;
  int16_t first_level_after_change = -1;
  vphone::set_report_sink([&](const vphone::RecordedReport& r) {
    ++reports;
    if (reports == 4) first_level_after_change = r.values[4];
    if (reports == 3) formationSelector = 1;
    if (reports == 20) stopRequested.store(1);
  });
  CaptureTrace();
  vphone::DaemonThread daemon;
  testing::internal::CaptureStdout();
  measurement_loop(&state_);
  const std::string out = testing::internal::GetCapturedStdout();
  vphone::set_report_sink(nullptr);
  formationSelector = 0;

  // THEN the next cycle writes formation 1's DAC with the gains and sleeps
  // 80 ms without a report; ten suspended cycles follow.
  std::vector<std::string> events = Events("");
  std::vector<std::string> runs;
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].rfind("write E1", 0) != 0) continue;
    runs.push_back(events[i]);
    if (runs.size() == 2) {
      ASSERT_LT(i + 1, events.size());
      EXPECT_EQ(events[i + 1], "sleep 80000");
    }
  }
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1], "write E1 81 82 83 07 07 07");
  EXPECT_EQ(state_.formation, 1);
  EXPECT_EQ(first_level_after_change, 2);  // the new run reports formation 1's stored LEVEL
  EXPECT_NE(out.find("Suspend cycle count = 9\n"), std::string::npos);
  EXPECT_NE(out.find("Suspend cycle count = 0\n"), std::string::npos);
  EXPECT_EQ(reports, 20);
}

TEST(OrientationReport, CarriesTheStateInDriverOrder) {
  MeasureState s;
  std::memset(&s, 0, sizeof s);
  s.azimuth = 5760;
  s.pitch = -640;
  s.roll = 32;
  s.temperature = 25;
  s.level = 0x10002;  // only the low 16 bits travel
  s.accelVector = Vec3s{1, -2, -720};
  s.magVector = Vec3s{300, -400, 500};
  const OrientationReport r = make_orientation_report(&s);
  const int16_t expected[12] = {5760, -640, 32, 25, 2, 3, 1, -2, -720, 300, -400, 500};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(r.values[i], expected[i]) << i;
}

}  // namespace
