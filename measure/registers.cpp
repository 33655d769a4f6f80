#include "measure/registers.h"

#include <cstring>

#include "device/compass_driver.h"
#include "device/process_state.h"
#include "measure/measure_state.h"
#include "platform/driver_codes.h"
#include "platform/platform.h"

namespace {

// The driver's transfer record: [0] count, [1] first register, [2..] data for a
// write; a read sends count n and gets the values back in bytes 1..n.
struct RegisterTransfer {
  uint8_t bytes[kRegisterTransferSize];
};

constexpr uint32_t kMeasurementWaitMs = 20;
constexpr uint32_t kEepromSettleUs = 300;
constexpr int16_t kAdjustmentMask = 15;
constexpr int16_t kSensitivityBase = 800;

}  // namespace

void chip_reset() {
  if (!compass_is_open()) return;
  compass_request(COMPASS_RESET, nullptr);
}

void write_registers(uint8_t first, const uint8_t* data, int n) {
  if (!compass_is_open() || n < 1 || n > kMaxTransfer) return;
  RegisterTransfer t{};
  t.bytes[0] = static_cast<uint8_t>(n + 1);
  t.bytes[1] = first;
  std::memcpy(&t.bytes[2], data, static_cast<size_t>(n));
  compass_request(COMPASS_WRITE, &t);
}

bool read_registers(uint8_t first, uint8_t* out, int n) {
  if (n < 1) return false;
  std::memset(out, 0, static_cast<size_t>(n));
  if (!compass_is_open() || n > kMaxTransfer) return false;
  RegisterTransfer t{};
  t.bytes[0] = static_cast<uint8_t>(n);
  t.bytes[1] = first;
  // A failed request leaves the transfer as it was sent, its first data byte
  // still the register address: the output then stays zero, as with the
  // driver closed, rather than reading the address as a value.
  if (compass_request(COMPASS_READ, &t) < 0) return false;
  std::memcpy(out, &t.bytes[1], static_cast<size_t>(n));
  return true;
}

void sleep_ms(uint32_t ms) { platform_usleep(ms * 1000u); }

int wait_measurement() {
  sleep_ms(kMeasurementWaitMs);
  return 1;
}

void init_chip(MeasureState* state) {
  chip_reset();
  const uint8_t eeprom = kModeEeprom;
  write_registers(kRegMode, &eeprom, 1);
  platform_usleep(kEepromSettleUs);
  uint8_t adjustment[3];
  read_registers(kRegAdjustment, adjustment, 3);
  const uint8_t leave = kModeLeaveEeprom;
  write_registers(kRegMode, &leave, 1);
  const uint16_t bytes[3] = {adjustment[0], adjustment[1], adjustment[2]};
  decode_adjustment_bytes(bytes, kAdjustmentMask, kSensitivityBase, state->gain, state->sensitivity);
}
