// The offset calibration run: LEVEL status lines during a figure-eight, the DAC
// search inside the run, the stop key, a formation change, and what the run
// leaves in the state.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/calibration_run.h"
#include "console/console_fixture.h"
#include "device/key_stop.h"
#include "measure/measure_cycle.h"
#include "measure/measurement_loop.h"
#include "vphone/phone/backend.h"

namespace {

using console_test::ConsoleTest;

// The test phone making the figure-eight gesture from 0 to 40 s; the stop key
// is released at `stop` seconds.
std::string figure_eight_phone(double stop) {
  // Appended piece by piece: GCC 12 sees a false overflow in a chain of "+".
  std::string s = "{";
  s += console_test::kPhoneDevice;
  s += R"(,
    "motion": {"vibrationDeg": 0.2, "seed": 3, "segments": [
      {"kind": "figureEight", "duration": 40, "azimuth": 0, "pitch": 0, "roll": 0}]},
    "keys": [{"time": )";
  s += std::to_string(stop);
  s += R"(, "code": 276, "value": 0}]})";
  return s;
}

class CalibrationRun : public ConsoleTest {
 protected:
  // Runs the calibration on the test thread; returns its standard output.
  std::string Run() {
    vphone::DaemonThread daemon;
    testing::internal::CaptureStdout();
    offset_calibration_run(&state_);
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(CalibrationRun, FigureEightDeterminesTheOffsetWithOneStatusLinePerLevel) {
  Prepare(figure_eight_phone(30));
  CaptureTrace();
  const std::string out = Run();

  // THEN the run starts UNSOLVED, searches the DAC at once (the field bytes are
  // saturated), and prints one status line each time LEVEL changes.
  const std::vector<std::string> lines = Lines(out);
  ASSERT_GE(lines.size(), 4u) << out;
  EXPECT_EQ(lines[0], "FORMATION= 0, LEVEL= 0 (UNSOLVED)");
  EXPECT_EQ(lines[1], "DAC Search algorithm is started.");
  EXPECT_EQ(lines[2], "DAC Search algorithm is finished.");
  int previous = 0;
  for (size_t i = 3; i < lines.size(); ++i) {
    int level = 0;
    char set[10] = {};
    ASSERT_EQ(std::sscanf(lines[i].c_str(), "FORMATION= 0, LEVEL= %1d, ZELO Parameter Set:%9[A-Za-z]", &level, set), 2)
        << lines[i];
    EXPECT_EQ(lines[i], "FORMATION= 0, LEVEL= " + std::to_string(level) + ", ZELO Parameter Set:" + set +
                            " offset is determined");
    EXPECT_TRUE(std::string(set) == "Normal" || std::string(set) == "Small") << lines[i];
    EXPECT_NE(level, previous) << "a status line without a change of LEVEL: " << lines[i];
    previous = level;
  }
  EXPECT_GE(previous, 1);
  EXPECT_EQ(state_.level, previous);
  EXPECT_EQ(state_.levelByForm[0], previous);
  EXPECT_EQ(state_.hardOffsetByForm[0].x, state_.hardOffset.x);
  EXPECT_EQ(state_.offsetDacByForm[0].x, state_.offsetDac.x);
  EXPECT_NE(state_.temperatureByForm[0], 0);

  // The search writes the three DAC registers after each of its nine passes,
  // with only the 20 ms measurement waits between them.
  const std::vector<std::string> events = Events("");
  size_t search_writes = 0;
  bool in_search = false;
  for (const std::string& e : events) {
    if (e == "write E1 00 00 00 dac-search") in_search = true;
    if (!in_search) continue;
    if (e.rfind("write E1 ", 0) == 0) {
      EXPECT_EQ(e.size() >= 17 && (e.size() == 17 || e.substr(17) == " dac-search"), true) << e;
      if (++search_writes == 9) break;
    }
    if (e.rfind("sleep", 0) == 0) {
      EXPECT_EQ(e, "sleep 20000");
    }
  }
  EXPECT_EQ(search_writes, 9u);

  // No accelerometer, no report; the stop key ended the run within one pass.
  EXPECT_TRUE(Events("accel-read").empty());
  EXPECT_TRUE(Events("report").empty());
  EXPECT_TRUE(vphone::run_snapshot().reports.empty());
  EXPECT_GE(vphone::scenario_seconds(), 30.0);
  EXPECT_LE(vphone::scenario_seconds(), 30.1 + 1e-6);
  EXPECT_EQ(keyFd, kNotOpen) << "the run closes the key device";
}

TEST_F(CalibrationRun, StartsTheFormationAtLevelZero) {
  // GIVEN a stored LEVEL 3; the user stops the run before a new determination.
  Prepare(figure_eight_phone(0.5));
  state_.levelByForm[0] = 3;
  state_.offsetDacByForm[0] = Vec3s{0x8A, 0x0C, 0x89};
  const std::string out = Run();
  EXPECT_EQ(Lines(out).at(0), "FORMATION= 0, LEVEL= 0 (UNSOLVED)");
  EXPECT_EQ(state_.levelByForm[0], 0);
  EXPECT_EQ(state_.level, 0);
}

TEST_F(CalibrationRun, FormationChangeEndsTheRunWithError8) {
  Prepare(figure_eight_phone(30));
  // The formation changes after the tenth pause of a normal pass.
  int pauses = 0;
  vphone::set_trace_sink([&](const std::string& line) {
    if (line.find("sleep 80000") != std::string::npos && ++pauses == 10) formationSelector = 1;
  });
  const std::string out = Run();
  vphone::set_trace_sink(nullptr);
  formationSelector = 0;

  const std::string error = "Do not change formation during calibration.\n\n";
  ASSERT_GE(out.size(), error.size());
  EXPECT_EQ(out.substr(out.size() - error.size()), error) << out;
  EXPECT_EQ(out.find(error), out.size() - error.size()) << "printed once";
  EXPECT_LT(vphone::scenario_seconds(), 2.0) << "the run ended at the change";
  EXPECT_EQ(state_.formation, 1);
  EXPECT_EQ(keyFd, kNotOpen);
}

TEST_F(CalibrationRun, CycleReportsAFormationChangeAfterTheSampleEnteredTheHistory) {
  Prepare("{}");
  begin_measurement(&state_);
  state_.formation = 1;
  const int16_t sample[4] = {135, 140, 120, 128};
  EXPECT_EQ(calibration_cycle(sample, &state_, 0), kCycleFormation);
  EXPECT_EQ(state_.rawTemperature, 135);
  EXPECT_EQ(state_.history[0].x, (140 - 128) * 16);
  EXPECT_EQ(state_.suspendCount, 0);
}

}  // namespace
