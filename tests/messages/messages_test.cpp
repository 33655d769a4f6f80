// The plain texts of the message catalogue: exact texts, line ends and number formats.
#include "messages/messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>


namespace {

// Runs print between the start and the fetch of gtest's stdout capture and returns what it wrote.
// gtest allows one stdout capture at a time, so print must not start its own.
std::string captured(const std::function<void()>& print) {
  ::testing::internal::CaptureStdout();
  print();
  return ::testing::internal::GetCapturedStdout();
}

struct IdCase {
  // Wide enough for both -1 and 0xFFFFFFFF, so one row type serves the unsigned and the int
  // printers; each test casts to its printer's type.
  long long id;
  const char* expected;
};

// Id 5 is a gap between known ids and must give the unknown text, as 10 does past the last one.
// The id prints in uppercase hex without padding: 10 becomes 0xA.
TEST(ConsoleMessages, ErrorTexts) {
  // Texts that end in a line feed of their own are followed by an empty line.
  const IdCase cases[] = {
      {0, "Input device name is invalid.\n\n"},
      {1, "Device initialization failed.\n\n"},
      {2, "Failed to initialization of MZ3107 parameters.\n\n"},
      {3, "Failed to load parameters from file.\n\n"},
      {4, "Factory shipment test was ABORTED.\n"},
      {5, "Unknown Error ID(0x5).\n\n"},
      {6, "Selected operation mode is invalid.\n\n"},
      {7, "Failed to initialize MZ3107.\n\n"},
      {8, "Do not change formation during calibration.\n\n"},
      {9, "Measuring process was failed with some reason.\n\n"},
      {10, "Unknown Error ID(0xA).\n\n"},
      {0xBEEF, "Unknown Error ID(0xBEEF).\n\n"},
      {0xFFFFFFFF, "Unknown Error ID(0xFFFFFFFF).\n\n"},
  };
  for (const IdCase& c : cases) {
    // Names the failing row, as all rows share one EXPECT_EQ.
    SCOPED_TRACE(c.id);
    EXPECT_EQ(captured([&] { print_error(static_cast<unsigned>(c.id)); }), c.expected);
  }
}

// A negative id prints as its 32-bit pattern: -1 gives 0xFFFFFFFF.
TEST(ConsoleMessages, DacSearchMessages) {
  const IdCase cases[] = {
      {0, "DAC Search algorithm is started.\n"},
      {1, "DAC Search algorithm is finished.\n"},
      {2, "Unknown Message ID(0x2).\n"},
      {-1, "Unknown Message ID(0xFFFFFFFF).\n"},
  };
  for (const IdCase& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(captured([&] { print_dac_search_message(static_cast<int>(c.id)); }), c.expected);
  }
}

// The printed step is the id plus one: id 0 prints [01], id 3 prints [04], and 4 is already
// unknown.
TEST(ConsoleMessages, AccelerometerCalibrationSteps) {
  const IdCase cases[] = {
      {0, "[01] Hold the sensor box horizontally.\n"},
      {1, "[02] Tilt +90 degrees in pitch direction.\n"},
      {2, "[03] Tilt +90 degrees in roll direction.\n"},
      {3, "[04] Calibration done.\n"},
      {4, "Unknown Message ID(0x4).\n"},
      {26, "Unknown Message ID(0x1A).\n"},
  };
  for (const IdCase& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(captured([&] { print_accel_step(static_cast<int>(c.id)); }), c.expected);
  }
}

TEST(ConsoleMessages, SuspendCount) {
  // The count is signed decimal, unlike the hex ids.
  EXPECT_EQ(captured([] { print_suspend_count(-3); }), "Suspend cycle count = -3\n");
}

}  // namespace
