// Register access to the MZ3107 through the compass driver: transfers of up to
// six consecutive registers, the chip reset, the fixed waits, and the chip's
// initialisation from its EEPROM adjustment bytes.
#pragma once

#include <cstdint>

#include "platform/driver_codes.h"

struct MeasureState;

// Registers of the MZ3107 (8 bits each).
inline constexpr uint8_t kRegStatus = 0xC0;       // ST
inline constexpr uint8_t kRegTemperature = 0xC1;  // TMPS; 0xC2..0xC4 follow: H1X, H1Y, H1Z
inline constexpr uint8_t kRegMode = 0xE0;
inline constexpr uint8_t kRegDac = 0xE1;          // DAC x, y, z; gain x, y, z at 0xE4..0xE6
inline constexpr uint8_t kRegGain = 0xE4;
inline constexpr uint8_t kRegAdjustment = 0x66;   // EEPROM adjustment bytes x, y, z (0x66..0x68)

// Values of the mode register.
inline constexpr uint8_t kModeMeasure = 0x00;      // start one measurement
inline constexpr uint8_t kModeEeprom = 0x02;       // EEPROM access
inline constexpr uint8_t kModeLeaveEeprom = 0x03;  // written after the EEPROM read

// Most registers one transfer moves (the driver's transfer record holds six).
inline constexpr int kMaxTransfer = static_cast<int>(kRegisterTransferMaxData);

// COMPASS_RESET.
void chip_reset();
// One COMPASS_WRITE of n (1..6) bytes from register first. Nothing while the
// compass is not open or n is out of range.
void write_registers(uint8_t first, const uint8_t* data, int n);
// Zeroes out[0..n-1], then one COMPASS_READ of n (1..6) bytes from register
// first. While the compass is not open (or n is out of range) no request is
// made and the output stays zero; a request that fails leaves it zero too.
// True when the chip's values were read.
bool read_registers(uint8_t first, uint8_t* out, int n);
// Sleeps ms milliseconds.
void sleep_ms(uint32_t ms);
// Waits 20 ms for a measurement to complete (the status register is not
// read); always 1.
int wait_measurement();
// Reset, read the adjustment bytes in EEPROM mode, leave EEPROM mode, and
// decode them into state->gain and state->sensitivity (base 800).
void init_chip(MeasureState* state);
