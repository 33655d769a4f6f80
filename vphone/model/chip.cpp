// The MZ3107 magnetometer as its registers present it.
//
// Error model of a measurement, per chip axis i:
//   counts_i = field_i * countsPerMicroTesla * sensitivity_i / 800
//            + offset_i + drift_i * (T - 25) + noise
//   byte_i   = clamp(round(128 + counts_i + 16 * signed DAC_i), 0, 255)
// field_i is the phone-frame field seen along the chip's axis i (chip = M^T *
// phone for the board's mounting M, or formation 1's), sensitivity_i the axis
// sensitivity that its EEPROM adjustment byte encodes, offset_i the hard-iron
// offset of the formation the device is in. The DAC moves
// the reading by 16 counts per signed unit in the direction in which the
// daemon's search converges: a clear polarity bit lowers a positive reading.
//
// sensitivity_i also carries the gain register: its low nibble g_i against the
// adjustment byte's low nibble a_i scales the axis by 1 + (g_i - a_i) / 16, so
// only the gains the daemon decodes from the EEPROM read the field true; the
// high nibble of a gain register is ignored (the factory test writes whole
// adjustment bytes there).
//
// States: reset and power-down (0x03) clear status, temperature and field
// bytes; a write of 0x00 to the mode register starts a measurement of the field
// at that moment: status reads 0 at once, temperature and field bytes keep
// their previous values, and the data latch with status 1 after the conversion
// time (shorter than the daemon's 20 ms wait). Another mode write before the
// latch ends the measurement. In EEPROM mode (0x02) the adjustment bytes are
// readable at 0x66..0x68, which read 0 in every other mode.
//
// The latch is kept lazily: a read at time t sees a measurement due by t as
// latched, and the next write at or after its time stores it.
#include <cmath>

#include "vphone/model/model.h"

namespace vphone {
namespace {

// Q14 sensitivity gain factors: entry i = round(16384 + (i - 7) * 330 / 7).
constexpr int sensitivity_gain(int index) {
  const int num = (index - 7) * 330;
  // round half away from zero of num / 7
  const int q = num >= 0 ? (num + 3) / 7 : -((-num + 3) / 7);
  return 16384 + q;
}

void clear_measurement(ChipState& chip) {
  chip.regs[kRegStatus] = 0;
  chip.regs[kRegTemperature] = 0;
  for (int i = 0; i < 3; ++i) chip.regs[static_cast<uint8_t>(kRegFieldX + i)] = 0;
}

std::array<uint8_t, 3> gain_registers(const ChipState& chip) {
  return {chip.regs[kRegGainX], chip.regs[kRegGainX + 1], chip.regs[kRegGainX + 2]};
}

// Starts a measurement of env: the bytes it will latch, noise drawn now.
void start_measurement(ChipState& chip, const ChipConfig& cfg, const ChipEnvironment& env, std::mt19937& rng) {
  const Vec3d counts = chip_counts(cfg, env, gain_registers(chip));
  const double c[3] = {counts.x, counts.y, counts.z};
  chip.result[0] = temperature_byte(env.temperatureC);
  for (int i = 0; i < 3; ++i) {
    const double noisy = c[i] + cfg.noiseCounts * gaussian(rng);
    chip.result[static_cast<size_t>(1 + i)] = field_byte(noisy, chip.regs[static_cast<uint8_t>(kRegDacX + i)]);
  }
  chip.regs[kRegStatus] = 0;
  chip.converting = true;
  chip.latchAt = env.time + (cfg.conversionUs > 0 ? cfg.conversionUs : 0);
}

bool due(const ChipState& chip, Micros now) { return chip.converting && now >= chip.latchAt; }

// A register as it reads at time now.
uint8_t register_at(const ChipState& chip, const ChipConfig& cfg, uint8_t reg, Micros now) {
  if (due(chip, now)) {
    if (reg == kRegStatus) return cfg.statusStaysZero ? 0 : 1;
    if (reg >= kRegTemperature && reg <= kRegFieldX + 2) return chip.result[static_cast<size_t>(reg - kRegTemperature)];
  }
  return chip.regs[reg];
}

// Stores a measurement due by now in the register file.
void settle(ChipState& chip, const ChipConfig& cfg, Micros now) {
  if (!due(chip, now)) return;
  for (uint8_t reg = kRegStatus; reg <= kRegFieldX + 2; ++reg) chip.regs[reg] = register_at(chip, cfg, reg, now);
  chip.converting = false;
}

bool read_only(uint8_t reg) {
  return (reg >= kRegStatus && reg <= kRegFieldX + 2) || (reg >= kRegAdjustX && reg <= kRegAdjustX + 2);
}

}  // namespace

int chip_sensitivity(uint8_t adjustment) { return (800 * sensitivity_gain(adjustment >> 4) + 8192) >> 14; }

Vec3d chip_offset_counts(const ChipConfig& cfg, double temperatureC, int formation) {
  const double dt = temperatureC - 25.0;
  const Vec3d& o =
      formation == 1 && cfg.formationOneOffsetCounts ? *cfg.formationOneOffsetCounts : cfg.hardOffsetCounts;
  return {o.x + cfg.offsetDriftCountsPerDegC.x * dt, o.y + cfg.offsetDriftCountsPerDegC.y * dt,
          o.z + cfg.offsetDriftCountsPerDegC.z * dt};
}

const std::array<int, 9>& chip_mounting(const ChipConfig& cfg, int formation) {
  return formation == 1 ? cfg.formationOneMounting : cfg.mounting;
}

double gain_skew(uint8_t gainRegister, uint8_t adjustment) {
  return 1.0 + ((gainRegister & 0x0F) - (adjustment & 0x0F)) / 16.0;
}

Vec3d chip_counts(const ChipConfig& cfg, const ChipEnvironment& env) {
  return chip_counts(cfg, env, cfg.adjustment);
}

Vec3d chip_counts(const ChipConfig& cfg, const ChipEnvironment& env, const std::array<uint8_t, 3>& gains) {
  const Vec3d& p = env.fieldMicroTesla;
  const double phone[3] = {p.x, p.y, p.z};
  const Vec3d off = chip_offset_counts(cfg, env.temperatureC, env.formation);
  const double offset[3] = {off.x, off.y, off.z};
  const std::array<int, 9>& mounting = chip_mounting(cfg, env.formation);
  double out[3];
  for (int c = 0; c < 3; ++c) {
    // chip = M^T * phone
    double along = 0;
    for (int r = 0; r < 3; ++r) along += mounting[static_cast<size_t>(r * 3 + c)] * phone[r];
    const auto axis = static_cast<size_t>(c);
    const double scale = cfg.countsPerMicroTesla * chip_sensitivity(cfg.adjustment[axis]) / 800.0 *
                         gain_skew(gains[axis], cfg.adjustment[axis]);
    out[c] = along * scale + offset[c];
  }
  return {out[0], out[1], out[2]};
}

uint8_t temperature_byte(double temperatureC) {
  // The daemon reads (880 - 5 * byte) >> 3 degrees: aim at the middle of the
  // byte's interval [8T, 8T + 7] of 880 - 5 * byte.
  const double b = std::round((880.0 - 8.0 * temperatureC - 3.5) / 5.0);
  if (!(b >= 0)) return 0;
  if (b > 255) return 255;
  return static_cast<uint8_t>(b);
}

uint8_t field_byte(double counts, uint8_t dac) {
  const int magnitude = dac & 0x7F;
  const int signedDac = (dac & 0x80) ? magnitude : -magnitude;
  const double v = std::round(128.0 + counts + 16.0 * signedDac);
  if (!(v >= 0)) return 0;  // NaN reads as saturated low
  if (v > 255) return 255;
  return static_cast<uint8_t>(v);
}

void chip_reset(ChipState& chip) {
  chip = ChipState{};
  chip.regs[kRegMode] = kModePowerDown;
}

void chip_write(ChipState& chip, const ChipConfig& cfg, uint8_t first, const uint8_t* data, int n,
                const ChipEnvironment& env, std::mt19937& rng) {
  if (data == nullptr) return;
  settle(chip, cfg, env.time);
  for (int i = 0; i < n; ++i) {
    const auto reg = static_cast<uint8_t>(first + i);
    const uint8_t value = data[i];
    if (read_only(reg)) continue;
    chip.regs[reg] = value;
    if (reg != kRegMode) continue;
    chip.mode = value;
    chip.converting = false;
    if (value == kModeMeasure) {
      start_measurement(chip, cfg, env, rng);
    } else if (value == kModePowerDown) {
      clear_measurement(chip);
    }
  }
}

void chip_read(const ChipState& chip, const ChipConfig& cfg, uint8_t first, uint8_t* out, int n, Micros now) {
  if (out == nullptr) return;
  for (int i = 0; i < n; ++i) {
    const auto reg = static_cast<uint8_t>(first + i);
    if (reg >= kRegAdjustX && reg <= kRegAdjustX + 2) {
      out[i] = chip.mode == kModeEeprom ? cfg.adjustment[static_cast<size_t>(reg - kRegAdjustX)] : 0;
    } else {
      out[i] = register_at(chip, cfg, reg, now);
    }
  }
}

}  // namespace vphone
