// The status lines that print the measurement state: exact texts and number formats.
#include "measure/printers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "measure/measure_state.h"

namespace {

// Runs one printer with stdout captured and returns the text, which the tests compare with literal
// strings, so a changed space or digit fails. The fixture zeroes the state before each test, and a
// test sets only the fields its expected lines depend on.
std::string captured(const std::function<void()>& print) {
  ::testing::internal::CaptureStdout();
  print();
  return ::testing::internal::GetCapturedStdout();
}

class ConsoleStatus : public ::testing::Test {
 protected:
  void SetUp() override { std::memset(&state_, 0, sizeof state_); }
  MeasureState state_;
};

TEST_F(ConsoleStatus, AccelerometerCalibrationPadsLabelsAndValues) {
  state_.accelOffset = Vec3s{12, -3, 0};
  state_.accelSensitivity = Vec3s{256, -32768, 32767};
  // Values are padded to five characters but never cut: 12 gets three leading spaces, while -32768
  // needs six and simply widens the line.
  EXPECT_EQ(captured([&] { print_accel_calibration(&state_); }),
            "AOFFSET:  x=   12,y=   -3,z=    0\n"
            "ASENSE:   x=  256,y=-32768,z=32767\n");
}

TEST_F(ConsoleStatus, OffsetStatus) {
  struct {
    int32_t level;
    int16_t formation;
    int16_t paramSet;
    const char* expected;
  } const cases[] = {
      {0, 0, 1, "FORMATION= 0, LEVEL= 0 (UNSOLVED)\n"},
      {0, 1, 0, "FORMATION= 1, LEVEL= 0 (UNSOLVED)\n"},
      {2, 0, 0, "FORMATION= 0, LEVEL= 2, ZELO Parameter Set:Small offset is determined\n"},
      {3, 1, 1, "FORMATION= 1, LEVEL= 3, ZELO Parameter Set:Normal offset is determined\n"},
      // Any set but 1 is named Small.
      {1, 0, 7, "FORMATION= 0, LEVEL= 1, ZELO Parameter Set:Small offset is determined\n"},
  };
  // The state is not cleared between rows, so each row sets all three fields. Level 0 gives
  // UNSOLVED and no set name, even in the first row where the set is 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    state_.level = c.level;
    state_.formation = c.formation;
    state_.estimation.paramSet = c.paramSet;
    EXPECT_EQ(captured([&] { print_offset_status(&state_); }), c.expected);
  }
}

TEST_F(ConsoleStatus, MeasurementBlock) {
  state_.formation = 0;
  state_.accelVector = Vec3s{-5, 12, 720};
  state_.magVector = Vec3s{100, -200, 300};
  state_.azimuth = 5760;  // 1/64 degree
  state_.pitch = -640;
  state_.roll = 32;
  state_.level = 3;
  state_.estimation.paramSet = 1;
  // Angles are divided by 64 and padded to four characters: 5760 gives 90.0, -640 gives -10.0 and
  // 32 gives 0.5 with a leading space.
  EXPECT_EQ(captured([&] { print_measurement(&state_); }),
            "FORMATION = 0\n"
            "GS_X=-5, GS_Y=12, GS_Z=720\n"
            "M_X=100, M_Y=-200, M_Z=300\n"
            "THETA=90.0, PITCH=-10.0, ROLL= 0.5\n"
            "RUDDER=3\n"
            "ZELO Parameter Set:Normal\n"
            "\n");
}

TEST_F(ConsoleStatus, MeasurementAnglesAndParameterSetLine) {
  // The rows probe rounding to one decimal: 23039 / 64 = 359.98 prints as 360.0, and -3 / 64 =
  // -0.047 keeps its sign as -0.0. Sets other than 0 and 1 print no set line here, unlike in the
  // offset status.
  struct {
    int16_t azimuth, pitch, roll, paramSet;
    const char* angles;
    const char* set_line;  // "" when nothing is printed
  } const cases[] = {
      {0, 0, 0, 0, "THETA= 0.0, PITCH= 0.0, ROLL= 0.0\n", "ZELO Parameter Set:Small\n"},
      {23039, -11520, -5760, 1, "THETA=360.0, PITCH=-180.0, ROLL=-90.0\n", "ZELO Parameter Set:Normal\n"},
      {1, 11519, 5760, 2, "THETA= 0.0, PITCH=180.0, ROLL=90.0\n", ""},
      {3, -3, 4, -1, "THETA= 0.0, PITCH=-0.0, ROLL= 0.1\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.angles);
    state_.azimuth = c.azimuth;
    state_.pitch = c.pitch;
    state_.roll = c.roll;
    state_.estimation.paramSet = c.paramSet;
    const std::string out = captured([&] { print_measurement(&state_); });
    // RUDDER stays 0 because level is never set in this test.
    const std::string tail = std::string(c.angles) + "RUDDER=0\n" + c.set_line + "\n";
    // Stops the test before the unsigned subtraction below could wrap and make substr throw.
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  }
}

}  // namespace
