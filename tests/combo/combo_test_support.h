// Shared pieces of the combined chip's tests: a fresh state, samples built from
// an attitude with the virtual phone's models, and a reset of the path's
// process-wide values.
#pragma once

#include <cmath>
#include <cstdint>

#include "combo/combo_calibration.h"
#include "combo/combo_heading.h"
#include "combo/combo_run.h"
#include "combo/combo_state.h"
#include "vphone/model/model.h"

namespace combo_test {

// A state as the run prepares it (combo_calibration_init(1024, 230)).
inline ComboState fresh_state() {
  ComboState s;
  combo_calibration_init(&s, kComboGravityScale, kComboRadius);
  return s;
}

inline ComboSample sample(int16_t ax, int16_t ay, int16_t az, int16_t mx, int16_t my, int16_t mz, int32_t time = 0) {
  ComboSample s;
  s.ax = ax;
  s.ay = ay;
  s.az = az;
  s.mx = mx;
  s.my = my;
  s.mz = mz;
  s.time = time;
  return s;
}

inline int16_t round16(double v) { return static_cast<int16_t>(std::lround(v)); }

// The sample the combined chip gives at an attitude, without noise: gravity at
// 1024 counts per g and the field at 2.3 counts per microtesla (48 uT at 60
// degrees inclination), both in the chip's axes, plus a hard-iron offset.
inline ComboSample sample_at(const vphone::Attitude& attitude, double ox = 0, double oy = 0, double oz = 0) {
  const vphone::Mat3 r = vphone::rotation_from_attitude(attitude);
  const vphone::Vec3d g = vphone::phone_to_combo(vphone::gravity_in_phone(r));
  const vphone::Vec3d f = vphone::phone_to_combo(vphone::field_in_phone(vphone::WorldConfig{}, r));
  constexpr double kCountsPerMicroTesla = 2.3;
  return sample(round16(g.x * 1024), round16(g.y * 1024), round16(g.z * 1024), round16(f.x * kCountsPerMicroTesla + ox),
                round16(f.y * kCountsPerMicroTesla + oy), round16(f.z * kCountsPerMicroTesla + oz));
}

// The path's process-wide values as at process start.
inline void reset_combo_values() {
  comboState = ComboState{};
  comboOffsets = Vec3s{0, 0, 0};
  startupSampleCounter = 0;
  workerSampleCounter = 0;
  comboRunMode[0] = '\0';
}

}  // namespace combo_test
