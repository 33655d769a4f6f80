// Accelerometer conversion from driver counts (128 per g) to the compass
// library's unit (720 per g), and readings while the device is closed.
#include <gtest/gtest.h>

#include <cstdint>

#include "device/accel.h"
#include "device/process_state.h"

namespace {

struct ConversionCase {
  int32_t counts[3];
  int16_t expected[3];
  const char* why;
};

// Expected values: library = (-5.625 x, 5.625 y, 5.625 z) truncated toward
// zero, except where the single-precision sequence lands just below an integer.
const ConversionCase kConversionCases[] = {
    {{0, 128, -128}, {0, 720, -720}, "one g on y and on -z"},
    {{128, 0, 0}, {-720, 0, 0}, "x turns sign"},
    {{0, 0, -128}, {0, 0, -720}, "flat, screen up"},
    {{1, 1, 1}, {-5, 5, 5}, "5.625 truncates toward zero"},
    {{-1, -1, -1}, {5, -5, -5}, "-5.625 truncates toward zero"},
    {{7, -7, 7}, {-39, -39, 39}, "39.375 computes as 39.374996"},
    {{100, -100, 100}, {-562, -562, 562}, "562.5 truncates"},
    {{-4064, 4064, -4064}, {22859, 22859, -22859}, "float gives 22859.998, not 22860"},
    {{10000, -10000, 10000}, {-32768, -32768, 32767}, "beyond 45 g saturates"},
    {{INT32_MIN, INT32_MAX, INT32_MIN}, {32767, 32767, -32768}, "extreme counts stay defined"},
};

TEST(AccelConversion, CountsToLibraryUnits) {
  for (const auto& c : kConversionCases) {
    float si[3];
    accel_counts_to_si(c.counts, si);
    int16_t out[3];
    accel_si_to_library(si, out);
    EXPECT_EQ(out[0], c.expected[0]) << c.why;
    EXPECT_EQ(out[1], c.expected[1]) << c.why;
    EXPECT_EQ(out[2], c.expected[2]) << c.why;
  }
}

TEST(AccelConversion, SiValuesSwapAxesAndTurnZ) {
  // 128 counts are one g of 9.8 m/s^2; x and y change places, z turns.
  const int32_t counts[3] = {64, 128, 256};
  float si[3];
  accel_counts_to_si(counts, si);
  EXPECT_FLOAT_EQ(si[0], 9.8f);
  EXPECT_FLOAT_EQ(si[1], 4.9f);
  EXPECT_FLOAT_EQ(si[2], -19.6f);
}

TEST(AccelReadings, ClosedDeviceGivesZeros) {
  const int saved = accelFd;
  accelFd = -1;
  int16_t lib[3] = {1, 2, 3};
  read_accel(lib);
  float si[3] = {1, 2, 3};
  read_accel_si(si);
  int16_t raw[3] = {1, 2, 3};
  read_accel_raw(raw);
  accelFd = saved;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(lib[i], 0);
    EXPECT_EQ(si[i], 0.0f);
    EXPECT_EQ(raw[i], 0);
  }
}

}  // namespace
