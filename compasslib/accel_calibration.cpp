// Three-position accelerometer calibration.
//
// Error model: each axis reads offset + sensitivity * g_axis, with g_axis the
// component of gravity along it (1 g pointing up the axis). The user holds the
// phone flat, then pitched 90 degrees, then rolled 90 degrees, so every axis
// lies horizontal (reads its offset) in two of the positions and vertical
// (reads offset +- sensitivity) in the third. The two readings of an axis that
// agree best are its horizontal pair: their midpoint is the offset and the
// third reading's distance from it the sensitivity in counts per g.
#include <cstdint>

#include "compasslib/compass.h"

int16_t accel_axis_pairs(const Vec3s readings[3], int16_t axis, int16_t diff_out[3], int16_t mid_out[3],
                         int16_t residual_out[3]) {
  if (axis < 0 || axis > 2) {
    return 0;
  }
  const int32_t p = vec_at(readings[0], axis);
  const int32_t q = vec_at(readings[1], axis);
  const int32_t r = vec_at(readings[2], axis);
  // Differences are taken in 16 bits (they may wrap) before the absolute value.
  diff_out[0] = abs16(trunc16(p - q));
  diff_out[1] = abs16(trunc16(q - r));
  diff_out[2] = abs16(trunc16(r - p));
  // Midpoints rounded half up; the halved 32-bit sum always fits 16 bits.
  mid_out[0] = static_cast<int16_t>((p + q + 1) >> 1);
  mid_out[1] = static_cast<int16_t>((q + r + 1) >> 1);
  mid_out[2] = static_cast<int16_t>((r + p + 1) >> 1);
  residual_out[0] = abs16(trunc16(r - mid_out[0]));
  residual_out[1] = abs16(trunc16(p - mid_out[1]));
  residual_out[2] = abs16(trunc16(q - mid_out[2]));
  return 1;
}

int16_t accel_calibrate(const Vec3s readings[3], Vec3s* offset, Vec3s* sensitivity) {
  for (int16_t axis = 0; axis < 3; ++axis) {
    int16_t diff[3];
    int16_t mid[3];
    int16_t residual[3];
    if (accel_axis_pairs(readings, axis, diff, mid, residual) == 0) {
      return 0;
    }
    int k = 0;
    for (int j = 1; j < 3; ++j) {
      if (diff[j] < diff[k]) {  // strictly smaller: ties keep the earlier pair
        k = j;
      }
    }
    vec_at(*offset, axis) = mid[k];
    vec_at(*sensitivity, axis) = residual[k];
  }
  return 1;
}
