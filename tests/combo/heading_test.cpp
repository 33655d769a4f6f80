// Heading and tilt of the combined chip: the degree lookups, the heading of one
// sample, the smoothing and the pitch and roll of the report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "combo/combo_heading.h"
#include "combo_test_support.h"

namespace {

using combo_test::fresh_state;
using combo_test::sample;
using combo_test::sample_at;

constexpr double kPi = 3.14159265358979323846;

TEST(ComboTables, KeysFollowTheirFormulas) {
  // Tangent keys: about 1000 tan(k - 90 degrees); the table's own values lie
  // up to 0.13 % above the truncated product near 90 degrees.
  for (int k = 1; k < 180; ++k) {
    const double exact = 1000.0 * std::tan((k - 90) * kPi / 180.0);
    EXPECT_NEAR(kComboTangentKeys[k], exact, 1.0 + 0.0013 * std::fabs(exact)) << "k " << k;
    EXPECT_EQ(kComboTangentKeys[180 - k], -kComboTangentKeys[k]) << "antisymmetric at " << k;
    EXPECT_LT(kComboTangentKeys[k - 1], kComboTangentKeys[k]);
  }
  EXPECT_EQ(kComboTangentKeys[0], -1000000000);
  EXPECT_EQ(kComboTangentKeys[90], 0);
  EXPECT_EQ(kComboTangentKeys[135], 1000);
  EXPECT_EQ(kComboTangentKeys[179], 57359);
  EXPECT_EQ(kComboTangentKeys[180], 1000000000);
  // Cosine keys: about 10^9 cos(k degrees), within 2.5e-5, strictly decreasing.
  for (int k = 1; k < 180; ++k) {
    EXPECT_NEAR(kComboCosineKeys[k], 1e9 * std::cos(k * kPi / 180.0), 25000.0) << "k " << k;
  }
  for (int k = 1; k <= 180; ++k) EXPECT_GT(kComboCosineKeys[k - 1], kComboCosineKeys[k]) << "k " << k;
  EXPECT_EQ(kComboCosineKeys[0], 2000000000);
  EXPECT_EQ(kComboCosineKeys[60], 499987632);
  EXPECT_EQ(kComboCosineKeys[90], -21421);
  EXPECT_EQ(kComboCosineKeys[179], -999848437);
  EXPECT_EQ(kComboCosineKeys[180], -2000000000);
}

TEST(ComboTables, Atan2Degrees) {
  struct Case {
    int16_t x, y;
    int16_t want;
    const char* note;
  };
  const Case cases[] = {
      {1, 0, 180, "positive x axis"},
      {0, 1, 270, "positive y axis"},
      {-1, 0, 0, "negative x axis"},
      {0, -1, 90, "negative y axis"},
      {0, 0, 90, "x = 0 and y <= 0"},
      {0, 32767, 270, "x = 0 takes no ratio"},
      {1000, 1000, 225, "exact hit on the key of 45 degrees"},
      {1000, 1732, 240, "exact hit on the key of 60 degrees"},
      {1000, 1731, 239, "just below a key: the lower degree"},
      {1000, -1000, 135, "exact hit on -45 degrees"},
      {1000, -1001, 134, "negative ratio between keys rounds away from zero"},
      {1000, 16, 180, "ratio 16, below the key of 1 degree: 0"},
      {1000, 17, 181, "ratio 17, the key of 1 degree"},
      {1000, -16, 180, "ratio -16, just below 0: 0, not -1"},
      {1000, -17, 179, "ratio -17, the key of -1 degree"},
      {1, 57, 268, "ratio 57000, between the keys of 88 and 89 degrees"},
      {1, 32767, 270, "ratio beyond the last key: 90"},
      {1, -32767, 90, "ratio below the first key: -90"},
      {-1000, 1, 360, "just below the negative x axis on the positive-y side"},
      {-1000, -1, 0, "just below the negative x axis on the negative-y side"},
      {-1000, 1000, 315, "second quadrant: 135 + 180"},
      {-1000, -1000, 45, "third quadrant: -135 + 180"},
      {-32768, -32768, 45, "full scale"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(atan2_degrees(c.x, c.y), c.want) << "(" << c.x << ", " << c.y << "): " << c.note;
  }
}

TEST(ComboTables, AcosDegrees) {
  struct Case {
    float cosv;
    int16_t want;
    const char* note;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {1.0f, 0, "one"},
      {-1.0f, 180, "minus one"},
      {0.0f, 89, "the key of 90 degrees is -21421, below 0"},
      {0.5f, 59, "the key of 60 degrees, 499987632, lies below 500000000"},
      {0.4999f, 60, "between the keys of 60 and 61 degrees"},
      {-0.9998f, 178, "between the keys of 178 and 179 degrees"},
      {-0.99985f, 180, "below the float of the key of 179 degrees"},
      {0.9999f, 0, "above the key of 1 degree"},
      {std::numeric_limits<float>::quiet_NaN(), 0, "NaN compares false throughout"},
      {inf, 0, "positive infinity"},
      {-inf, 180, "negative infinity"},
  };
  for (const Case& c : cases) EXPECT_EQ(acos_degrees(c.cosv), c.want) << c.cosv << ": " << c.note;
}

TEST(ComboHeading, ExactVectorsGiveTheTrueAzimuth) {
  // GIVEN noise-free chip vectors of a tilted phone at a known attitude and no
  // offset, THEN the heading is the true azimuth within the whole-degree
  // lookups (truncated roots and table steps cost up to 3 degrees). A phone
  // lying exactly flat has no sideways gravity to build its reference vector
  // from (gx and gy read 0 and are taken as 1), so it is left out here.
  const vphone::Attitude attitudes[] = {
      {0, 15, 0},   {30, -10, 0},  {90, 20, 0},   {135, 0, 12},   {200, -25, 0}, {300, 0, -15},
      {45, 20, 0},  {120, -30, 0}, {250, 45, 0},  {330, 10, -20}, {10, -15, 25}, {180, 60, 0},
  };
  for (const vphone::Attitude& a : attitudes) {
    ComboState st = fresh_state();
    const ComboSample s = sample_at(a);
    combo_heading(&st, &s);
    const double error = std::remainder(st.heading - a.azimuth, 360.0);
    EXPECT_LE(std::fabs(error), 3.0) << "azimuth " << a.azimuth << " pitch " << a.pitch << " roll " << a.roll
                                     << ": heading " << st.heading;
  }
}

TEST(ComboHeading, SubtractsTheOffsets) {
  ComboState st = fresh_state();
  set_combo_offsets(&st, 300, -200, 150);
  const ComboSample s = sample_at({70, 25, 0}, 300, -200, 150);
  combo_heading(&st, &s);
  EXPECT_NEAR(st.heading, 70, 2);
}

TEST(ComboHeading, HoldsThePreviousHeadingWhenNoDirectionIsLeft) {
  // Each case truncates a length of step 5 to 0. Without the hold, 0/0 or x/0
  // reaches the arccosine and the heading jumps to 0 or 180.
  struct Case {
    ComboSample s;
    const char* note;
  };
  const Case cases[] = {
      {sample(0, 0, 0, 100, -50, 80), "accelerometer reads zero: g = (1, 1, 1), |w|^2 = 2/3"},
      {sample(0, 1024, 0, 100, -50, 80), "upright: gz = 0 taken as 1, |w|^2 < 1"},
      {sample(1024, 0, 1, 100, -50, 80), "upright, gz one count"},
      {sample(700, 700, -1, 100, -50, 80), "upright, gz minus one count"},
      {sample(0, 0, 1024, 5, -7, 11), "field equal to the offsets: h' = 0"},
  };
  for (const Case& c : cases) {
    ComboState st = fresh_state();
    set_combo_offsets(&st, 5, -7, 11);
    st.heading = 77;
    combo_heading(&st, &c.s);
    EXPECT_EQ(st.heading, 77) << c.note;
    EXPECT_EQ(st.previousHeading, 77) << c.note;
  }
  // Two counts of gz already give a direction.
  ComboState st = fresh_state();
  st.heading = 77;
  const ComboSample upright = sample(0, 1024, 2, 100, -50, 80);
  combo_heading(&st, &upright);
  EXPECT_NE(st.heading, 77);
}

TEST(ComboHeading, FaceDownThresholdsAreStrict) {
  // GIVEN a heading of 77 before the sample and a field that gives another
  // heading, THEN only a phone face down (gz below -952) and level (|gx| and
  // |gy| below 348) keeps 77.
  struct Case {
    int16_t ax, ay, az;
    bool held;
  };
  const Case cases[] = {
      {0, 0, -1024, true},    {347, -347, -953, true}, {0, 0, -952, false},
      {348, 0, -1000, false}, {0, -348, -1000, false}, {-347, 347, -1000, true},
  };
  for (const Case& c : cases) {
    ComboState st = fresh_state();
    st.heading = 77;
    const ComboSample s = sample(c.ax, c.ay, c.az, 150, 40, -60);
    combo_heading(&st, &s);
    if (c.held) {
      EXPECT_EQ(st.heading, 77) << c.ax << " " << c.ay << " " << c.az;
    } else {
      EXPECT_NE(st.heading, 77) << c.ax << " " << c.ay << " " << c.az;
    }
    EXPECT_EQ(st.previousHeading, 77);
  }
}

TEST(ComboSmoothing, WeightFollowsTheTimeSinceTheLastSample) {
  // From a smoothed heading of 0 toward a heading of 100 the new smoothed
  // heading is the weight in percent.
  struct Case {
    int32_t dt;
    int16_t want;
  };
  const Case cases[] = {
      {1000, 80}, {500, 80}, {499, 70}, {200, 70}, {199, 50}, {100, 50}, {99, 30}, {50, 30},
      {49, 15},   {25, 15},  {24, 5},   {0, 5},    {-1, 10},  {-5000, 10},
  };
  for (const Case& c : cases) {
    ComboState st = fresh_state();
    st.smoothedHeading = 0;
    st.heading = 100;
    st.lastTime = 10000;
    const ComboSample s = sample(0, 0, 0, 0, 0, 0, 10000 + c.dt);
    smooth_heading(&st, &s);
    EXPECT_EQ(st.smoothedHeading, c.want) << "dt " << c.dt;
    EXPECT_EQ(st.heading, c.want) << "dt " << c.dt;
    EXPECT_EQ(st.lastTime, 10000 + c.dt);
  }
}

TEST(ComboSmoothing, TakesTheShortWayAcrossNorth) {
  struct Case {
    int16_t heading, smoothed, want;
    const char* note;
  };
  const Case cases[] = {
      {10, 350, 353, "(20 * 15 / 100 + 350) mod 360"},
      {350, 10, 7, "((-20 * 15) / 100 + 10 + 360) mod 360"},
      {0, 300, 309, "(60 * 15 / 100 + 300)"},
      {119, 241, 276, "the bounds 119 and 241 still cross north: 238 * 15 / 100 + 241"},
      {120, 241, 223, "no crossing: (120 - 241) * 15 / 100 truncates toward zero, -18"},
      {100, 200, 185, "no crossing"},
      {355, 5, 4, "-10 * 15 / 100 truncates toward zero: -1"},
  };
  for (const Case& c : cases) {
    ComboState st = fresh_state();
    st.heading = c.heading;
    st.smoothedHeading = c.smoothed;
    st.lastTime = 0;
    const ComboSample s = sample(0, 0, 0, 0, 0, 0, 25);
    smooth_heading(&st, &s);
    EXPECT_EQ(st.smoothedHeading, c.want) << c.note;
  }
}

TEST(ComboSmoothing, TimeDifferenceIsTakenAcrossTheWrap) {
  // After about 86 million worker samples counter * 25 passes 2^31 and wraps:
  // the step is still 25.
  ComboState st = fresh_state();
  st.smoothedHeading = 0;
  st.heading = 100;
  st.lastTime = std::numeric_limits<int32_t>::max() - 10;
  const ComboSample s = sample(0, 0, 0, 0, 0, 0, std::numeric_limits<int32_t>::min() + 14);
  smooth_heading(&st, &s);
  EXPECT_EQ(st.smoothedHeading, 15);
}

TEST(ComboProcess, HeadingOnlyOnceCalibratedOrInFactoryMode) {
  const ComboSample s = sample_at({90, 20, 0});
  {
    ComboState st = fresh_state();
    comboRunMode[0] = '\0';
    process_combo_sample(&st, &s);
    EXPECT_EQ(current_heading(&st), 0) << "uncalibrated, not in factory mode";
    EXPECT_EQ(st.pointCount, 1) << "the sample still goes to the collector";
  }
  {
    ComboState st = fresh_state();
    std::snprintf(comboRunMode, sizeof comboRunMode, "%s", "factory");
    process_combo_sample(&st, &s);
    comboRunMode[0] = '\0';
    // Heading 90 smoothed from 180 with weight 5 (time 0 after last time 0).
    EXPECT_EQ(current_heading(&st), 180 + (90 - 180) * 5 / 100);
  }
  {
    ComboState st = fresh_state();
    set_combo_offsets(&st, 0, 0, 0);
    process_combo_sample(&st, &s);
    EXPECT_EQ(current_heading(&st), 176);
  }
}

TEST(ComboProcess, SampleWithoutDirectionIsNotSmoothed) {
  // GIVEN a calibrated state at its start (heading 0, smoothed heading 180,
  // last time 0) and ten samples of a phone standing upright (gz = 0, taken as
  // 1: the reference vector truncates to length 0). THEN none of them moves
  // the heading, the smoothed heading or the last time.
  ComboState st = fresh_state();
  set_combo_offsets(&st, 0, 0, 0);
  for (int32_t n = 1; n <= 10; ++n) {
    const ComboSample upright = sample(0, 1024, 0, 100, -50, 80, 25 * n);
    process_combo_sample(&st, &upright);
    ASSERT_EQ(current_heading(&st), 0) << "sample " << n;
    ASSERT_EQ(st.smoothedHeading, 180) << "sample " << n;
    ASSERT_EQ(st.lastTime, 0) << "sample " << n;
  }
  // The next sample with a direction is 275 time units after the last
  // smoothed one: weight 70 %, not the 15 % of one sample period. Its heading
  // (about 90) is computed alone on a fresh state for the expected value.
  const ComboSample tilted = combo_test::sample_at({90, 20, 0});
  ComboState alone = fresh_state();
  ASSERT_TRUE(combo_heading(&alone, &tilted));
  ComboSample later = tilted;
  later.time = 275;
  process_combo_sample(&st, &later);
  EXPECT_EQ(current_heading(&st), 180 + (alone.heading - 180) * 70 / 100);
  EXPECT_EQ(st.lastTime, 275);
}

TEST(ComboPitchRoll, ReportAngles) {
  struct Case {
    int16_t ax, ay, az;
    int16_t pitch, roll;  // 1/64 degree
    const char* note;
  };
  const Case cases[] = {
      {0, 0, 1024, 0, 0, "flat, screen up"},
      {0, 1024, 0, 90 * 64, 0, "gravity along +y"},
      {0, -1024, 0, -90 * 64, 0, "gravity along -y"},
      {0, 0, -1024, 180 * 64, 0, "screen down"},
      {1024, 0, 1024, 0, -45 * 64, "gravity 45 degrees toward +x"},
      {-1024, 0, 1024, 0, 45 * 64, "the other way"},
      // ay^2 + az^2 = 2^31: its root 46340 is saturated to 32767, not wrapped
      // to -19196 (which would turn the roll to 180 degrees).
      {0, -32768, -32768, -135 * 64, 0, "full scale: -(-32768) saturates to 32767"},
      {-32768, 0, 0, 0, 90 * 64, "full-scale x: -(-32768) saturates to 32767"},
  };
  for (const Case& c : cases) {
    int16_t pitch = 1, roll = 1;
    combo_pitch_roll(c.ax, c.ay, c.az, &pitch, &roll);
    EXPECT_EQ(pitch, c.pitch) << c.note;
    EXPECT_EQ(roll, c.roll) << c.note;
  }
}

}  // namespace
