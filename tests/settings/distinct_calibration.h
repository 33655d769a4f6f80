// Calibrations for the settings-file tests that save and read real files.
#pragma once

#include <cstdint>
#include <cstring>

#include "measure/measure_state.h"

// Calibration number v (0 to 3): any two of them differ in every one of the
// 22 keys, so a file that mixes two saves or stops part-way shows.
inline MeasureState distinct_calibration(int v) {
  MeasureState s;
  std::memset(&s, 0, sizeof s);
  const int16_t b = static_cast<int16_t>(100 * (v + 1));
  for (int f = 0; f < kFormationCount; ++f) {
    const int16_t k = static_cast<int16_t>(b + 10 * f);
    s.levelByForm[f] = (v + f) % 4;
    s.temperatureByForm[f] = k;
    s.offsetDacByForm[f] = Vec3s{static_cast<int16_t>(k + 1), static_cast<int16_t>(k + 2), static_cast<int16_t>(k + 3)};
    s.hardOffsetByForm[f] =
        Vec3s{static_cast<int16_t>(-k - 4), static_cast<int16_t>(k + 5), static_cast<int16_t>(-k - 6)};
  }
  s.accelSensitivity = Vec3s{static_cast<int16_t>(b + 50), static_cast<int16_t>(b + 51), static_cast<int16_t>(b + 52)};
  s.accelOffset = Vec3s{static_cast<int16_t>(b + 60), static_cast<int16_t>(b + 61), static_cast<int16_t>(b + 62)};
  return s;
}
