// Register access to the MZ3107 through the compass driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/compass_driver.h"
#include "device/phone_fixture.h"
#include "device/process_state.h"
#include "measure/measure_state.h"
#include "measure/registers.h"

namespace {

using daemon_test::PhoneTest;

TEST_F(PhoneTest, ReadWithTheCompassClosedGivesZerosAndNoRequest) {
  Install("{}");
  CaptureTrace();
  uint8_t out[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  read_registers(kRegTemperature, out, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], 0) << i;
  EXPECT_EQ(out[4], 0xAA);  // only n bytes are touched
  const uint8_t mode = kModeMeasure;
  write_registers(kRegMode, &mode, 1);
  chip_reset();
  EXPECT_TRUE(Trace().empty());
}

TEST_F(PhoneTest, InitChipReadsTheAdjustmentBytesInEepromMode) {
  // 0x7A: gain 10, sensitivity index 7 (800); 0x05: gain 5, index 0 (784);
  // 0xF0: gain 0, index 15 (818).
  Install(R"({"device": {"adjustment": ["0x7A", "0x05", "0xF0"]}})");
  ASSERT_TRUE(open_compass());
  CaptureTrace();
  MeasureState s{};
  init_chip(&s);
  const std::vector<std::string> expected = {"reset", "write E0 02", "sleep 300", "read 66 7A 05 F0", "write E0 03"};
  EXPECT_EQ(Events(""), expected);
  EXPECT_EQ(s.gain[0], 10);
  EXPECT_EQ(s.gain[1], 5);
  EXPECT_EQ(s.gain[2], 0);
  EXPECT_EQ(s.sensitivity[0], 800);
  EXPECT_EQ(s.sensitivity[1], 784);
  EXPECT_EQ(s.sensitivity[2], 818);
}

// A register read that the driver fails gives zeros, as without a driver: the
// transfer the driver leaves untouched still holds the register address in
// its first data byte, which must not be read as a value.
TEST_F(PhoneTest, FailedReadGivesZeros) {
  Install(R"({"faults": {"requests": [{"request": "COMPASS_READ", "errno": "EIO"}]}})");
  ASSERT_TRUE(open_compass());
  struct Row {
    uint8_t first;
    int n;
  };
  const Row rows[] = {{kRegStatus, 1}, {kRegTemperature, 4}, {kRegTemperature + 1, 3}, {kRegAdjustment, 3}};
  for (const Row& r : rows) {
    uint8_t out[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    read_registers(r.first, out, r.n);
    for (int i = 0; i < r.n; ++i) EXPECT_EQ(out[i], 0) << "register " << std::hex << int{r.first} << " byte " << i;
  }
  // The chip's initialisation then decodes three zero bytes: gains 0, the
  // sensitivity of index 0 (784), not the address 0x66 as an adjustment byte.
  MeasureState s{};
  init_chip(&s);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s.gain[i], 0) << i;
    EXPECT_EQ(s.sensitivity[i], 784) << i;
  }
}

TEST_F(PhoneTest, SixByteTransferSetsDacAndGainRegisters) {
  Install("{}");
  ASSERT_TRUE(open_compass());
  const uint8_t values[6] = {0x85, 0x10, 0xC0, 0x07, 0x08, 0x09};
  write_registers(kRegDac, values, 6);
  uint8_t back[6] = {};
  read_registers(kRegDac, back, 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(back[i], values[i]) << i;
}

TEST_F(PhoneTest, TransfersBeyondSixBytesAreRefused) {
  Install("{}");
  ASSERT_TRUE(open_compass());
  CaptureTrace();
  const uint8_t values[7] = {1, 2, 3, 4, 5, 6, 7};
  write_registers(kRegDac, values, 7);
  uint8_t back[7] = {9, 9, 9, 9, 9, 9, 9};
  read_registers(kRegDac, back, 7);
  EXPECT_TRUE(Trace().empty());
  for (int i = 0; i < 7; ++i) EXPECT_EQ(back[i], 0) << i;
}

TEST_F(PhoneTest, WaitMeasurementSleepsTwentyMilliseconds) {
  Install("{}");
  CaptureTrace();
  EXPECT_EQ(wait_measurement(), 1);
  EXPECT_EQ(Events("sleep"), std::vector<std::string>{"sleep 20000"});
}

}  // namespace
