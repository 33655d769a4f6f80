// What a measurement run reports on a still phone: how the reported azimuth
// follows a change of heading (the slow and the fast step of the smoothing),
// and which parameter set the offset estimation begins a run with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/accel.h"
#include "device/compass_driver.h"
#include "device/phone_fixture.h"
#include "device/process_state.h"
#include "measure/measure_state.h"
#include "measure/measurement_loop.h"
#include "measure/registers.h"
#include "vphone/phone/backend.h"

namespace {

using daemon_test::PhoneTest;

constexpr int kFullTurn = 23040;  // 1/64 degree

class RunTest : public PhoneTest {
 protected:
  void Prepare() {
    ASSERT_EQ(open_accel(), 1);
    ASSERT_TRUE(open_compass());
    init_measure_state(&state_);
    init_chip(&state_);
  }

  // Runs the loop on this thread until `reports` reports have reached the driver.
  std::vector<vphone::RecordedReport> RunFor(int reports) {
    int seen = 0;
    vphone::set_report_sink([&](const vphone::RecordedReport&) {
      if (++seen == reports) stopRequested.store(1);
    });
    {
      vphone::DaemonThread daemon;
      testing::internal::CaptureStdout();
      measurement_loop(&state_);
      testing::internal::GetCapturedStdout();
    }
    vphone::set_report_sink(nullptr);
    return vphone::run_snapshot().reports;
  }

  MeasureState state_;
};

// Reported azimuth minus a reference, the short way round, in 1/64 degree.
int unwrap(int azimuth, int reference) {
  int d = (azimuth - reference) % kFullTurn;
  if (d > kFullTurn / 2) d -= kFullTurn;
  if (d <= -kFullTurn / 2) d += kFullTurn;
  return d;
}

struct StepCase {
  double jumpDeg;     // change of heading between two holds
  int reportsAfter;   // reports after the change at which the gap is measured
  double gapLow;      // bounds of the remaining fraction of the change
  double gapHigh;
  const char* why;
};

// The decomposition averages four samples, so the library's azimuth moves to
// the new heading over four cycles (a quarter, half, three quarters, all of
// it). The smoothing follows that ramp: by 1/16 of the gap per report while the
// gap is within about 7 degrees, by half of it beyond. Worked through cycle by
// cycle, a 4 degree change leaves 0.58 of it after 10 reports (with 1/8 per
// report 0.33, with 1/32 0.76); a 30 degree change takes fast steps until the
// gap is below 7 degrees and leaves 0.23 after 4 reports (0.85 if it were
// followed by slow steps only).
const StepCase kStepCases[] = {
    {4.0, 10, 0.53, 0.63, "slow step: 1/16 of the gap per report"},
    {30.0, 4, 0.18, 0.29, "fast step: half the gap at once"},
};

class SmoothingTest : public RunTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(SmoothingTest, ReportedAzimuthFollowsAChangeOfHeadingByTheSmoothingSteps) {
  const StepCase& c = GetParam();
  // GIVEN a noise-free phone (every sample of a hold gives the same azimuth)
  // at 2 counts per microtesla, held 10 s at one heading and 10 s at another:
  // long enough for the smoothing to settle within its dead band each time.
  const std::string json = R"({"device": {"noiseCounts": 0, "accelNoiseG": 0, "countsPerMicroTesla": 2.0},
      "motion": {"segments": [{"kind": "hold", "duration": 10, "azimuth": 100},
                              {"kind": "hold", "duration": 10, "azimuth": )" +
                           std::to_string(100 + c.jumpDeg) + "}]}}";
  Install(json);
  Prepare();
  const std::vector<vphone::RecordedReport> reports = RunFor(199);
  ASSERT_EQ(reports.size(), 199u);

  // WHEN the heading changes at 10 s
  size_t first_after = 0;
  while (first_after < reports.size() && reports[first_after].time < 10000000) ++first_after;
  ASSERT_GT(first_after, 0u);
  ASSERT_LT(first_after + static_cast<size_t>(c.reportsAfter), reports.size());
  const int before = reports[first_after - 1].values[0];
  const int settled = reports.back().values[0];
  const int gap = unwrap(settled, before);
  // The settled values stand for the library's azimuth at each hold (within
  // the dead band of 7 units); the change they show is the one smoothed.
  ASSERT_NEAR(gap / 64.0, c.jumpDeg, 1.5) << c.why;

  // THEN after that many reports this fraction of the change remains.
  const int remaining = unwrap(settled, reports[first_after + static_cast<size_t>(c.reportsAfter) - 1].values[0]);
  const double fraction = static_cast<double>(remaining) / gap;
  EXPECT_GE(fraction, c.gapLow) << c.why;
  EXPECT_LE(fraction, c.gapHigh) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Steps, SmoothingTest, ::testing::ValuesIn(kStepCases));

TEST_F(RunTest, RunBeginsWithTheNormalParameterSet) {
  // GIVEN a phone held still, so that no fit can switch the parameter set.
  Install(R"({"keys": [{"time": 0.5, "code": 276, "value": 0}]})");
  Prepare();
  consoleMode = 1;
  std::string out;
  {
    vphone::DaemonThread daemon;
    testing::internal::CaptureStdout();
    measurement_loop(&state_);
    out = testing::internal::GetCapturedStdout();
  }
  // THEN every measurement the run prints names the set "Normal".
  const std::string block_end = "RUDDER=0\nZELO Parameter Set:Normal\n\n";
  size_t blocks = 0;
  for (size_t at = out.find("FORMATION = 0\n"); at != std::string::npos; at = out.find("FORMATION = 0\n", at + 1)) {
    ++blocks;
  }
  size_t normal = 0;
  for (size_t at = out.find(block_end); at != std::string::npos; at = out.find(block_end, at + 1)) ++normal;
  EXPECT_GE(blocks, 4u);
  EXPECT_EQ(normal, blocks) << out;
}

}  // namespace
