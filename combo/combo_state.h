// The combined chip's state: the samples handed to the combo path, and the one
// record that holds its hard-iron calibration and its heading.
//
// Error model: the combined chip's magnetometer reads the Earth's field plus a
// constant hard-iron offset (magnetised parts of the phone), so the readings of
// a turning phone lie on a sphere whose centre is that offset. The calibration
// (combo_calibration.h) estimates the centre from the readings that pass by in
// normal use; the heading (combo_heading.h) subtracts it.
//
// Units: accelerometer counts as the chip delivers them (1024 per g);
// magnetometer counts of the chip's x and y gain (the z value is scaled up to
// that gain when the sample is taken); time in 1/1000 s steps of 25 per sample;
// headings in whole degrees.
#pragma once

#include <cstdint>

// One sample of the combined chip, the unit in which the run hands readings to
// the heading and the calibration (copied by value into the calibration buffer).
struct ComboSample {
  int16_t ax = 0, ay = 0, az = 0;  // accelerometer, 1024 counts per g
  int16_t mx = 0, my = 0, mz = 0;  // magnetometer, x/y-gain counts (z already scaled)
  int32_t time = 0;                // sample counter * 25 (wraps after 2^31)
};
static_assert(sizeof(ComboSample) == 16, "a combo sample is 16 bytes");

// Spaced samples one evaluation of the calibration needs.
inline constexpr int kComboPoints = 22;

struct ComboState {
  // ---- calibration (combo_calibration.h)
  ComboSample points[kComboPoints] = {};  // collected samples, the oldest first
  uint8_t pointCount = 0;                 // entries in use, 0..22
  int16_t radiusUnit = 57;                // r: the radius argument of the init / 4
  int16_t candidateCentre[3] = {0, 0, 0};  // centre of the last four-point sphere
  uint16_t estimateCount = 0;             // four-point spheres accepted in the current evaluation
  int32_t centreSums[3] = {0, 0, 0};      // sums of the accepted centres
  uint32_t xStepSum = 0;                  // sum of |x step| between successive accepted centres
  int16_t previousCentreX = 0;            // x of the previously accepted centre
  uint8_t calibrated = 0;                 // 1 once offsets are known
  int16_t earlyStopCount = 4;             // 30 when calibrated, else 4
  int16_t acceptanceCount = 15;           // 62 when calibrated, else 15
  int16_t offset[3] = {0, 0, 0};          // hard-iron offsets, magnetometer counts

  // ---- heading (combo_heading.h)
  int16_t heading = 0;            // latest heading after smoothing, whole degrees 0..359
  int16_t previousHeading = 0;    // heading before the current sample
  int16_t smoothedHeading = 180;  // state of the smoothing filter, degrees
  int32_t lastTime = 0;           // time of the previously smoothed sample
  int16_t gravityScale = 1024;    // accelerometer counts per g
};

// The process's combo state: the start-up calibration (main thread, before any
// worker) and then each combo worker own it in turn; the main thread reads its
// offsets only after joining the worker.
extern ComboState comboState;

// Saturating conversions into int16, for values that the combo path stores in
// 16 bits: identical to a plain conversion in range, the nearest end outside it
// (NaN gives 0).
inline int16_t saturate16(int64_t v) {
  if (v > INT16_MAX) return INT16_MAX;
  if (v < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(v);
}
// Truncates toward zero, then saturates.
inline int16_t truncate_saturate16(float v) {
  if (v != v) return 0;
  if (v >= 32767.0f) return INT16_MAX;
  if (v <= -32768.0f) return INT16_MIN;
  return static_cast<int16_t>(v);
}
