// Field scaling and azimuth smoothing, the two steps around the orientation
// computation of every measurement cycle.
#include <cstdint>

#include "compasslib/compass.h"

namespace {

constexpr int16_t kMaxSensitivity = 2048;       // largest accepted per-axis sensitivity
constexpr int32_t kSlowStepThreshold = 1 << 27;  // cos (Q15) * gain at or above: slow step
constexpr int32_t kSlowWeight = 4096;           // 1/16 of the difference (Q16)
constexpr int32_t kFastWeight = 32767;          // about 1/2 of the difference (Q16)

}  // namespace

int16_t scale_field(Vec3s field, Vec3s offset, const int16_t sensitivity[3], int16_t nominal, Vec3s* out) {
  const int32_t limit = nominal >> 4;
  for (int axis = 0; axis < 3; ++axis) {
    const int16_t sens = sensitivity[axis];
    if (sens < limit || sens > kMaxSensitivity) {
      return 0;
    }
    int16_t& o = vec_at(*out, axis);
    o = trunc16(vec_at(field, axis) - vec_at(offset, axis));
    // nominal / sens = m * 2^-(15 + e); the product is Q15 * field, shifted
    // to keep one extra bit for rounding half up.
    int16_t e = 0;
    const int16_t m = ratio_mantissa(nominal, sens, &e);
    const int32_t product = static_cast<int32_t>(o) * m;  // int16 * int16 fits 32 bits
    const int32_t shift = e + 14;
    // The shift lies in 0..29 for every positive nominal; only a negative
    // nominal with a sensitivity of 0 or -1 asks for a left shift.
    const int32_t t = shift >= 0 ? product >> shift : shl32(product, -shift);
    o = trunc16(wrap_add32(t, 1) >> 1);
  }
  return 1;
}

int16_t smooth_azimuth(int16_t new_azimuth, int16_t old_azimuth, int16_t gain) {
  const int16_t n = wrap_angle(new_azimuth, 1);
  const int16_t o = wrap_angle(old_azimuth, 1);
  const int16_t d = wrap_angle(n - o, 1);  // the short way round
  const int16_t a = abs16(d);
  const int32_t cs = cos_deg64(a);
  const int32_t w = cs * gain >= kSlowStepThreshold ? kSlowWeight : kFastWeight;  // Q15 * int16 fits
  int32_t step = (w * a + 32768) >> 16;  // 32767 * 11520 + 32768 < 2^31
  if (d < 0) {
    step = -step;
  }
  return wrap_angle(o + step, 0);
}
