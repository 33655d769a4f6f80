// The accelerometers: the separate chips (three int32, 128 counts per g) and the
// combined chip's accelerometer (three int16, 1024 counts per g), both renewing
// their sample at the delay value the driver was given.
#include <cmath>
#include <limits>

#include "vphone/model/model.h"

namespace vphone {
namespace {

template <typename T>
T round_clamped(double v) {
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
  v = std::round(v);
  if (!(v >= lo)) return std::numeric_limits<T>::min();  // NaN included
  if (v > hi) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

}  // namespace

Vec3d accel_chip_gravity(const AccelConfig& cfg, const Vec3d& gravityPhone, int formation) {
  if (formation != 1) return gravityPhone;
  // chip = M^T * phone
  const std::array<int, 9>& m = cfg.formationOneMounting;
  const double p[3] = {gravityPhone.x, gravityPhone.y, gravityPhone.z};
  double c[3] = {0, 0, 0};
  for (size_t col = 0; col < 3; ++col) {
    for (size_t row = 0; row < 3; ++row) c[col] += m[row * 3 + col] * p[row];
  }
  return {c[0], c[1], c[2]};
}

Micros accel_renewal_period(int16_t delayMs) { return delayMs > 0 ? static_cast<Micros>(delayMs) * 1000 : 1; }

int64_t accel_renewal_at(Micros since, int16_t delayMs, Micros now) {
  return now <= since ? 0 : (now - since) / accel_renewal_period(delayMs);
}

Micros accel_renewal_time(Micros since, int16_t delayMs, int64_t renewal) {
  return since + renewal * accel_renewal_period(delayMs);
}

std::array<int32_t, 3> accel_raw_separate(const Vec3d& gravityPhone, const AccelConfig& cfg,
                                          std::mt19937& rng) {
  // The daemon turns raw (x, y, z) into the library vector (-x, y, z) * 720 / 128.
  const double nx = cfg.noiseG * gaussian(rng);
  const double ny = cfg.noiseG * gaussian(rng);
  const double nz = cfg.noiseG * gaussian(rng);
  return {round_clamped<int32_t>((-gravityPhone.x + nx) * 128.0),
          round_clamped<int32_t>((gravityPhone.y + ny) * 128.0),
          round_clamped<int32_t>((gravityPhone.z + nz) * 128.0)};
}

std::array<int16_t, 3> accel_raw_combo(const Vec3d& gravityPhone, const AccelConfig& cfg, std::mt19937& rng) {
  const Vec3d g = phone_to_combo(gravityPhone);
  const double nx = cfg.noiseG * gaussian(rng);
  const double ny = cfg.noiseG * gaussian(rng);
  const double nz = cfg.noiseG * gaussian(rng);
  return {round_clamped<int16_t>((g.x + nx) * 1024.0), round_clamped<int16_t>((g.y + ny) * 1024.0),
          round_clamped<int16_t>((g.z + nz) * 1024.0)};
}

}  // namespace vphone
