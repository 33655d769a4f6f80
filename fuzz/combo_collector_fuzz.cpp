// The combined chip's calibration collector and heading fed any readings:
// full-scale values, far candidate centres and degenerate quadruples must not
// crash or reach undefined behaviour, and what they produce stays in range.
// Input: a first byte (bit 0: start calibrated), then samples of six int16
// (accelerometer x, y, z, magnetometer x, y, z), little-endian.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "combo/combo_calibration.h"
#include "combo/combo_heading.h"
#include "combo/combo_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static ComboState state;
  state = ComboState{};
  combo_calibration_init(&state, 1024, 230);
  if ((data[0] & 1) != 0) set_combo_offsets(&state, 12, -40, 7);
  int32_t time = 0;
  for (size_t at = 1; at + 12 <= size; at += 12) {
    int16_t v[6];
    std::memcpy(v, data + at, sizeof v);
    ComboSample s;
    s.ax = v[0];
    s.ay = v[1];
    s.az = v[2];
    s.mx = v[3];
    s.my = v[4];
    s.mz = v[5];
    s.time = time;
    time += 25;
    // The collector, then (calibrated) the heading and its smoothing.
    process_combo_sample(&state, &s);
    const int16_t heading = current_heading(&state);
    if (heading < 0 || heading > 360) std::abort();
    int16_t pitch = 0, roll = 0;
    combo_pitch_roll(s.ax, s.ay, s.az, &pitch, &roll);
  }
  return 0;
}
