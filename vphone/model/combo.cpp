// The combined accelerometer-magnetometer chip's magnetometer: three int16 read
// as six big-endian bytes from register 3, x, y and z in the chip's axes
// (phone_to_combo), z at 205/230 of the x/y gain, one conversion every
// 1 / dataRateHz.
#include <cmath>

#include "vphone/model/model.h"

namespace vphone {
namespace {

// Turns the phone-frame field into the bytes a register read returns. combo_read chains the two
// halves: combo_values draws a sample with new noise, and combo_registers lays a sample out as
// bytes without touching the random generator, so a caller that needs the same sample twice must
// keep the array. The combo_conversion functions hold no state and map between time and conversion
// index.
constexpr uint8_t kFirstDataRegister = 3;
constexpr double kZGainRatio = 205.0 / 230.0;

int16_t to_int16(double v) {
  v = std::round(v);
  // The negated test also sends NaN here, and both bounds come before the cast because converting
  // an out-of-range double is undefined.
  if (!(v >= -32768.0)) return -32768;
  if (v > 32767.0) return 32767;
  return static_cast<int16_t>(v);
}

}  // namespace

Vec3d phone_to_combo(const Vec3d& phone) { return {phone.y, phone.x, -phone.z}; }

std::array<int16_t, 3> combo_values(const ComboConfig& cfg, const Vec3d& fieldPhoneMicroTesla,
                                    std::mt19937& rng) {
  const Vec3d f = phone_to_combo(fieldPhoneMicroTesla);
  const Vec3d& o = cfg.hardOffsetCounts;
  const double x = f.x * cfg.countsPerMicroTesla + o.x + cfg.noiseCounts * gaussian(rng);
  const double y = f.y * cfg.countsPerMicroTesla + o.y + cfg.noiseCounts * gaussian(rng);
  // The z ratio scales the offset along with the field, but not the noise.
  const double z = (f.z * cfg.countsPerMicroTesla + o.z) * kZGainRatio + cfg.noiseCounts * gaussian(rng);
  return {to_int16(x), to_int16(y), to_int16(z)};
}

Micros combo_conversion_period(const ComboConfig& cfg) {
  if (!(cfg.dataRateHz > 0)) return 1;
  // Rounded to whole microseconds and kept at 1 or more, since combo_conversion_at divides by it:
  // 75 Hz gives 13333.
  const double us = std::round(1e6 / cfg.dataRateHz);
  return us >= 1 ? static_cast<Micros>(us) : 1;
}

int64_t combo_conversion_at(const ComboConfig& cfg, Micros now) {
  return now <= 0 ? 0 : now / combo_conversion_period(cfg);
}

Micros combo_conversion_time(const ComboConfig& cfg, int64_t conversion) {
  return conversion * combo_conversion_period(cfg);
}

void combo_read(const ComboConfig& cfg, const Vec3d& fieldPhoneMicroTesla, uint8_t first, uint8_t* out, int n,
                std::mt19937& rng) {
  combo_registers(combo_values(cfg, fieldPhoneMicroTesla, rng), first, out, n);
}

void combo_registers(const std::array<int16_t, 3>& v, uint8_t first, uint8_t* out, int n) {
  if (out == nullptr || n <= 0) return;
  for (int i = 0; i < n; ++i) {
    const int reg = first + i;
    // Registers outside the six data bytes read 0: first = 2 with n = 8 gives 0, the six bytes,
    // then 0.
    const int k = reg - kFirstDataRegister;
    if (k < 0 || k >= 6) {
      out[i] = 0;
      continue;
    }
    const auto word = static_cast<uint16_t>(v[static_cast<size_t>(k / 2)]);
    out[i] = static_cast<uint8_t>(k % 2 == 0 ? word >> 8 : word & 0xFF);
  }
}

}  // namespace vphone
