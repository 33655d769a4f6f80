// The combined chip's worker on the virtual phone: an upright hold, the sample
// counter across activations, an accelerometer that vanishes.
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/combo_phone.h"
#include "e2e/e2e_harness.h"

namespace e2e {
namespace {

using combo::calibrated_phone;
using combo::kTrueOffset;

std::vector<RecordRow> rows_between(const PhoneRun& run, double from, double to) {
  std::vector<RecordRow> out;
  for (const RecordRow& r : run.record) {
    if (r.time >= seconds(from) && r.time < seconds(to)) out.push_back(r);
  }
  return out;
}

TEST(ComboWorker, UprightHoldKeepsTheHeading) {
  // GIVEN a phone held tilted at 60 degrees, then stood upright (gravity along
  // its long axis, |gz| a count at most): the reference vector of the tilt
  // compensation truncates to length 0. THEN the heading holds where it was
  // instead of jumping toward 0 or 180 whenever that happens.
  TempFolder folder;
  Json s = calibrated_phone(Json::array({hold(4, 60, 30), hold(6, 60, 90)}), Json::array({activation(0.5, 10)}));
  s["device"]["accelNoiseG"] = 0.0005;
  const PhoneRun run = run_phone(folder, s);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, 0));
  const std::vector<RecordRow> tilted = rows_between(run, 3.5, 4);
  const std::vector<RecordRow> upright = rows_between(run, 4, 10);
  ASSERT_FALSE(tilted.empty());
  ASSERT_EQ(upright.size(), 60u);
  EXPECT_LE(std::abs(angle_error(tilted.back().azimuth, 60)), 8);
  for (const RecordRow& r : upright) {
    EXPECT_EQ(r.azimuth, tilted.back().azimuth) << "at " << r.time;
    EXPECT_NEAR(r.pitch, 90, 1);
  }
}

TEST(ComboWorker, UprightStartIsNotSmoothed) {
  // GIVEN a phone upright from the first sample (no direction: the heading
  // keeps its start value 0), then tilted at 60 degrees. THEN the upright
  // reports stay at 0 (a smoothing step on them would pull the heading toward
  // the filter's start value, 180: 171 from the first sample on), and the first
  // tilted sample is smoothed with the weight of the whole upright gap (80 %,
  // from 180 to about 84), not with that of one sample period (15 %).
  // The phone tilts between two samples (at 5.05 s), so that the first tilted
  // sample's field and gravity are both the tilted phone's: the chip's latest
  // conversion and the accelerometer's latest renewal come after the tilt.
  TempFolder folder;
  Json s = calibrated_phone(Json::array({hold(5.05, 60, 90), hold(4.95, 60, 30)}), Json::array({activation(0.5, 10)}));
  s["device"]["accelNoiseG"] = 0.0005;
  const PhoneRun run = run_phone(folder, s);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, 0));
  const std::vector<RecordRow> upright = rows_between(run, 0.5, 5.05);
  const std::vector<RecordRow> tilted = rows_between(run, 5.05, 10);
  ASSERT_EQ(upright.size(), 46u);
  ASSERT_FALSE(tilted.empty());
  for (const RecordRow& r : upright) EXPECT_EQ(r.azimuth, 0) << "at " << r.time;
  // 180 + (60 - 180) * 80 / 100 = 84, give or take the tilted sample's own error.
  EXPECT_NEAR(tilted.front().azimuth, 84, 4);
  EXPECT_LE(std::abs(angle_error(tilted.back().azimuth, 60)), 8);
}

TEST(ComboWorker, SampleCounterRunsOnAcrossActivations) {
  // GIVEN a heading of about 0 at the end of the first activation and the
  // phone turned to 90 degrees before the second. THEN the second's first
  // sample lies 25 time units after the first's last (weight 15 %), not at time
  // 0 before it (weight 10 %): the heading steps by 15 % of the turn.
  TempFolder folder;
  const Json s = calibrated_phone(Json::array({hold(6.5, 0, 20), hold(3, 90, 20)}),
                                  Json::array({activation(1, 6.05), activation(7, 7.05)}));
  const PhoneRun run = run_phone(folder, s);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, 0));
  ASSERT_EQ(run.record.size(), 52u);
  const RecordRow& last = run.record[50];
  const RecordRow& next = run.record[51];
  ASSERT_EQ(next.time, seconds(7));
  const double turn = angle_error(90, last.azimuth);
  const double step = angle_error(next.azimuth, last.azimuth);
  ASSERT_GT(turn, 70);
  // (90 - S) * 15 / 100 truncated, give or take the sample's own noise.
  EXPECT_GE(step, static_cast<int>(turn * 0.15) - 1) << "turn " << turn;
  EXPECT_LE(step, static_cast<int>(turn * 0.15) + 1) << "turn " << turn;
}

TEST(ComboWorker, VanishingAccelerometerHoldsTheHeading) {
  // GIVEN the accelerometer gone at 4 s (its requests fail, a new open fails)
  // while the phone keeps turning. THEN the daemon runs on: reports continue
  // ten a second in both activations, the accelerometer reads as zeros, and
  // the heading holds the value it had.
  TempFolder folder;
  Json s = calibrated_phone(Json::array({hold(4, 60, 30), turn(8, "z", 20)}),
                            Json::array({activation(0.5, 8.05), activation(9, 11.05)}));
  s["faults"] = {{"accelVanishAt", 4}};
  const PhoneRun run = run_phone(folder, s);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, 0));
  EXPECT_EQ(rows_between(run, 0.5, 8.1).size(), 76u);
  EXPECT_EQ(rows_between(run, 9, 11.1).size(), 21u);
  const std::vector<RecordRow> before = rows_between(run, 3.8, 4);
  ASSERT_FALSE(before.empty());
  for (const RecordRow& r : rows_between(run, 4, 12)) {
    EXPECT_EQ(r.azimuth, before.back().azimuth) << "at " << r.time;
  }
  // The second activation's open of the accelerometer failed.
  int accel_opens = 0;
  for (const TraceLine& t : run.events("open")) accel_opens += !t.args.empty() && t.args[0] == "/dev/accel";
  EXPECT_EQ(accel_opens, 1);
}

}  // namespace
}  // namespace e2e
