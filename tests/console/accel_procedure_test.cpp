// The accelerometer calibration procedure: the position results and their
// 16-bit sums, the three holds on the virtual phone, and the results that are
// rejected because no working accelerometer gives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "console/accel_procedure.h"
#include "console/console_fixture.h"
#include "vphone/phone/backend.h"

namespace {

using console_test::ConsoleTest;

// ---------------------------------------------------------------- position results

struct PositionCase {
  const char* why;
  std::vector<Vec3s> readings;  // the first ones of the sixteen, the last of them repeated
  Vec3s result;
};

void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.why; }

// result = trunc16(sum of the sixteen readings) >> 2: an arithmetic shift,
// which rounds a negative sum that is no multiple of 4 toward minus infinity
// (a division by 4 would round it toward zero).
const PositionCase kPositionCases[] = {
    {"one g on z: four times the mean, 2880 per g", {{0, 0, 720}}, {0, 0, 2880}},
    {"negative values round toward minus infinity", {{-1, 1, 0}}, {-4, 4, 0}},
    // Sums of readings that differ: -3 >> 2 = -1 (not 0), -5 >> 2 = -2 (not -1), -7 >> 2 = -2.
    {"a negative sum that is no multiple of 4", {{-1, 1, -5}, {-1, 1, 0}, {-1, 1, 0}, {0, 0, 0}}, {-1, 0, -2}},
    {"a sum of -1 shifts to -1", {{-1, -1, -7}, {0, -2, 0}, {0, 0, 0}}, {-1, -1, -2}},
    // 16 x 2100 = 33600 wraps to -31936.
    {"a sum beyond 32767 wraps", {{2100, -2100, 2047}}, {-7984, 7984, 8188}},
    // 32767 + 15 x 1 = 32782 wraps to -32754, which shifts to -8189 (a division: -8188).
    {"a wrapped sum rounds as a negative one", {{32767, 0, 0}, {1, 0, 0}}, {-8189, 0, 0}},
    {"the extremes", {{-32768, 32767, 0}}, {0, -4, 0}},
};

class PositionResult : public ::testing::TestWithParam<PositionCase> {};

TEST_P(PositionResult, SumsInSixteenBitsAndShiftsByTwo) {
  const PositionCase& c = GetParam();
  Vec3s readings[kAccelReadingsPerPosition];
  for (size_t i = 0; i < static_cast<size_t>(kAccelReadingsPerPosition); ++i) {
    readings[i] = c.readings[std::min(i, c.readings.size() - 1)];
  }
  const Vec3s r = accel_position_result(readings);
  EXPECT_EQ(r.x, c.result.x);
  EXPECT_EQ(r.y, c.result.y);
  EXPECT_EQ(r.z, c.result.z);
}

INSTANTIATE_TEST_SUITE_P(Sums, PositionResult, ::testing::ValuesIn(kPositionCases));

TEST(AccelVerdict, RejectsZerosAndSensitivitiesWellBelowOneG) {
  const Vec3s zero[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  EXPECT_EQ(judge_accel_calibration(zero, Vec3s{0, 0, 0}), AccelVerdict::AllZero);
  const Vec3s held[3] = {{0, 0, -2880}, {2880, 0, 0}, {0, 2880, 0}};
  EXPECT_EQ(judge_accel_calibration(held, Vec3s{2880, 2880, 2880}), AccelVerdict::Plausible);
  EXPECT_EQ(judge_accel_calibration(held, Vec3s{2880, kMinAccelSensitivity, 2880}), AccelVerdict::Plausible);
  EXPECT_EQ(judge_accel_calibration(held, Vec3s{2880, 2880, kMinAccelSensitivity - 1}),
            AccelVerdict::SmallSensitivity);
}

// ---------------------------------------------------------------- on the phone

// Flat until 1 s, tilted +90 degrees in pitch until 2 s, +90 in roll until 3 s;
// ENTER in the middle of each hold.
std::string three_holds(const std::string& faults = "{}", int last_roll = 90) {
  return std::string("{") + console_test::kPhoneDevice + R"(,
    "motion": {"segments": [
      {"kind": "hold", "duration": 1, "azimuth": 30, "pitch": 0, "roll": 0},
      {"kind": "hold", "duration": 1, "azimuth": 30, "pitch": 90, "roll": 0},
      {"kind": "hold", "duration": 1, "azimuth": 30, "pitch": 0, "roll": )" + std::to_string(last_roll) + R"(}]},
    "console": [{"time": 0.5, "line": ""}, {"time": 1.5, "line": ""}, {"time": 2.5, "line": ""}],
    "faults": )" + faults + "}";
}

class AccelProcedure : public ConsoleTest {
 protected:
  int16_t Run(std::string* out) {
    vphone::DaemonThread daemon;
    testing::internal::CaptureStdout();
    const int16_t result = accel_calibration_procedure(&state_);
    *out = testing::internal::GetCapturedStdout();
    return result;
  }
};

TEST_F(AccelProcedure, ThreeHoldsGiveOffsetAndSensitivityNearTheTruth) {
  Prepare(three_holds());
  CaptureTrace();
  std::string out;
  EXPECT_EQ(Run(&out), kAccelCalibrated);

  // The truth: no offset, one g = 2880. Within 0.02 g and 2 %.
  const double g = 2880;
  for (int a = 0; a < 3; ++a) {
    EXPECT_LE(std::abs(vec_at(state_.accelOffset, a)), 0.02 * g) << "axis " << a;
    EXPECT_NEAR(vec_at(state_.accelSensitivity, a), g, 0.02 * g) << "axis " << a;
  }
  char values[200];
  std::snprintf(values, sizeof values, "AOFFSET:  x=%5d,y=%5d,z=%5d\nASENSE:   x=%5d,y=%5d,z=%5d\n",
                state_.accelOffset.x, state_.accelOffset.y, state_.accelOffset.z, state_.accelSensitivity.x,
                state_.accelSensitivity.y, state_.accelSensitivity.z);
  EXPECT_EQ(out,
            "[01] Hold the sensor box horizontally.\nPlease hit ENTER key.\n"
            "[02] Tilt +90 degrees in pitch direction.\nPlease hit ENTER key.\n"
            "[03] Tilt +90 degrees in roll direction.\nPlease hit ENTER key.\n"
            "[04] Calibration done.\n" +
                std::string(values));

  // After each ENTER sixteen readings, one after the other without a sleep.
  std::vector<int> bursts;
  bool after_enter = false;
  for (const std::string& e : Events("")) {
    if (e == "console-char 10") {
      after_enter = true;
      bursts.push_back(0);
    } else if (after_enter && e.rfind("accel-read", 0) == 0) {
      ++bursts.back();
    } else if (after_enter && e.rfind("sleep", 0) == 0) {
      ADD_FAILURE() << "a sleep in the burst: " << e;
    }
  }
  EXPECT_EQ(bursts, (std::vector<int>{16, 16, 16}));
  // The procedure stores nothing in the settings file; quitting does.
  EXPECT_FALSE(std::ifstream(SettingsPath()).good());
}

struct RejectCase {
  const char* why;
  std::string scenario;
  const char* reason;
};

void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.why; }

class RejectedCalibration : public AccelProcedure, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(RejectedCalibration, KeepsThePreviousValues) {
  const RejectCase& c = GetParam();
  Prepare(c.scenario);
  state_.accelOffset = Vec3s{12, -3, 0};
  state_.accelSensitivity = Vec3s{2870, 2890, 2875};
  std::string out;
  EXPECT_EQ(Run(&out), kAccelRejected);
  EXPECT_EQ(out,
            "[01] Hold the sensor box horizontally.\nPlease hit ENTER key.\n"
            "[02] Tilt +90 degrees in pitch direction.\nPlease hit ENTER key.\n"
            "[03] Tilt +90 degrees in roll direction.\nPlease hit ENTER key.\n" +
                std::string(c.reason) + "The previous accelerometer calibration is kept.\n\n");
  EXPECT_EQ(state_.accelOffset.x, 12);
  EXPECT_EQ(state_.accelOffset.y, -3);
  EXPECT_EQ(state_.accelSensitivity.x, 2870);
  EXPECT_EQ(state_.accelSensitivity.z, 2875);
}

const RejectCase kRejectCases[] = {
    {"accelerometer reads failing", three_holds(R"({"requests": [{"request": "ACCEL_READ", "errno": "EIO"}]})"),
     "Accelerometer calibration failed: every reading was 0.\n"},
    // Every axis: each lay in the same way in all three positions.
    {"the box not turned",
     std::string("{") + console_test::kPhoneDevice +
         R"(, "console": [{"time": 0.5, "line": ""}, {"time": 1.5, "line": ""}, {"time": 2.5, "line": ""}]})",
     "Accelerometer calibration failed: the sensitivity of the x, y and z axes is below half a g.\n"
     "Run it again (menu 2): at step [02] tilt the box +90 degrees in pitch, and at step [03] +90 degrees in roll, "
     "holding it still each time.\n"},
    // One axis: the one that only the roll points along gravity.
    {"the box not rolled", three_holds("{}", /*last_roll=*/0),
     "Accelerometer calibration failed: the sensitivity of the y axis is below half a g.\n"
     "Run it again (menu 2): at step [03] tilt the box +90 degrees in roll, holding it still.\n"},
};

INSTANTIATE_TEST_SUITE_P(Results, RejectedCalibration, ::testing::ValuesIn(kRejectCases));

TEST_F(AccelProcedure, InputThatEndsLeavesTheCalibrationAlone) {
  Prepare(std::string("{") + console_test::kPhoneDevice + R"(, "console": [""]})");
  state_.accelOffset = Vec3s{1, 2, 3};
  std::string out;
  EXPECT_EQ(Run(&out), kAccelInputEnded);
  EXPECT_EQ(state_.accelOffset.z, 3);
  EXPECT_EQ(out.find("[03]"), std::string::npos) << "nothing after the prompt where the input ended";
}

}  // namespace
