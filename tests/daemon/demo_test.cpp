// The demo worker's synthetic sweep.
#include <gtest/gtest.h>

#include <cstring>

#include "daemon/activation.h"
#include "measure/measure_state.h"

namespace {

// Checks the sweep that demo_step writes into a MeasureState, first as single steps from chosen
// angles, then as a long run from zero. Each angle grows by 10 per step and wraps on its own
// limit; the state passed in is the only memory between steps.
struct SweepCase {
  int16_t azimuth, pitch, roll;           // before the step
  int16_t nextAzimuth, nextPitch, nextRoll;  // after it
  const char* why;
};

const SweepCase kSweepCases[] = {
    {0, 0, 0, 10, 10, 10, "start-up"},
    {23030, 11510, 5750, 23040, 11520, 5760, "the limits themselves are still reported"},
    {23040, 11520, 5760, 0, -11520, -5760, "past the limits: azimuth to 0, pitch and roll to minus"},
    {23031, 11511, 5751, 0, -11520, -5760, "any value above the limit wraps, not only limit + 10"},
    {100, -11520, -5760, 110, -11510, -5750, "negative angles count up"},
    {32767, 32767, 32767, -32759, -32759, -32759, "the sum wraps in 16 bits and is then below every limit"},
};

TEST(DemoSweep, StepTable) {
  for (const auto& c : kSweepCases) {
    MeasureState s;
    // The step adds to whatever angles the state holds, so the sweep must start from known zeros.
    std::memset(&s, 0, sizeof s);
    s.azimuth = c.azimuth;
    s.pitch = c.pitch;
    s.roll = c.roll;
    demo_step(&s);
    EXPECT_EQ(s.azimuth, c.nextAzimuth) << c.why;
    EXPECT_EQ(s.pitch, c.nextPitch) << c.why;
    EXPECT_EQ(s.roll, c.nextRoll) << c.why;
  }
}

TEST(DemoSweep, FromStartUpReachesEachLimitThenWraps) {
  MeasureState s;
  std::memset(&s, 0, sizeof s);
  int steps = 0;
  while (s.azimuth != 23040) {
    demo_step(&s);
    // Bounds the loop: a sweep that stepped over 23040 exactly would otherwise never end.
    ASSERT_LT(++steps, 3000);
  }
  EXPECT_EQ(steps, 2304);  // 0, 10, ..., 23040: every value is reported
  // 23040 + 10 = 23050 lies above the limit, so azimuth restarts at 0.
  demo_step(&s);
  EXPECT_EQ(s.azimuth, 0);
}

}  // namespace
