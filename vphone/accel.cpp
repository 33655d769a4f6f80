// The accelerometers: the separate chips (three int32, 128 counts per g) and the
// combined chip's accelerometer (three int16, 1024 counts per g).
#include <cmath>
#include <limits>

#include "vphone/model.h"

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
