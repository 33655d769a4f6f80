// Azimuth, pitch and roll from the field and gravity vectors.
//
// Frame conventions:
//   * Phone frame: x toward the top edge, y toward the left edge, z out of the screen. World frame: north, west, up.
//   * The accelerometer vector is the direction of gravity in the phone frame (720 per g): a phone lying flat,
//     screen up, reads (0, 0, -720). The field vector is the Earth's field in the phone frame (north and, in the
//     northern hemisphere, down: flat and facing north it is (+H, 0, -V)).
//   * Pitch is the angle of the top edge below the horizontal: gravity_x = sin(pitch); beyond +-90 degrees the
//     screen faces down (-gravity_z has the sign of cos(pitch)). Roll is the angle of the right edge below the
//     horizontal: gravity_y = -sin(roll). Hence |sin(roll)| <= |cos(pitch)|.
//   * Azimuth is the clockwise heading (east = 90 degrees) of the phone after the smallest tilt that levels it:
//     the phone-to-world rotation is R = Rz_up(-azimuth) * S, where S is the smallest rotation (about an axis
//     perpendicular to gravity) that turns the phone's gravity vector into straight down. For a flat phone it is the
//     heading of the top edge.
//
// Method: both vectors are scaled to length 2048 and remapped to the phone's
// axes; two cross products give a fixed-point rotation matrix with rows
// "north" (N), "east" (E) and "down" (D), each of length 16384 (Q14), and the
// angles are read off the matrix with the four-quadrant arctangent. Angles are
// in 1/64 degree.
//
// Every 32-bit sum of products wraps explicitly: after a failed normalisation
// the later steps still run on the unscaled vectors, whose products can exceed
// 32 bits; the validity mask then marks those results invalid.

#include "compasslib/compass.h"

namespace {

// Matrix rows, row-major: north 0..2, east 3..5, down 6..8.
constexpr int kN0 = 0, kN1 = 1, kN2 = 2, kE0 = 3, kE1 = 4, kE2 = 5, kD0 = 6, kD1 = 7, kD2 = 8;

int32_t mul(int32_t a, int32_t b) { return wrap_mul32(a, b); }

// a*b - c*d in 32-bit wrapping arithmetic.
int32_t cross_term(int32_t a, int32_t b, int32_t c, int32_t d) { return wrap_sub32(mul(a, b), mul(c, d)); }

// Rounding term 2^(k-1) of a right shift by k, 0 for k <= 0.
int32_t half_unit(int k) { return k > 0 ? (int32_t{1} << (k - 1)) : 0; }

// floor(sqrt(s)) for 0 <= s < 2^32 by the bitwise method.
uint32_t floor_sqrt_u32(uint32_t s) {
  uint32_t root = 0;
  uint32_t bit = uint32_t{1} << 30;
  while (bit > s) bit >>= 2;
  while (bit != 0) {
    if (s >= root + bit) {
      s -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return root;
}

}  // namespace

// Scales v to length 2048 (each component v * 2048 / |v| rounded half up,
// clamped to -2048..2048) and writes |v| to length. A vector of length 32768
// or more is not scaled and gives result 0 with length holding its length
// truncated to 16 bits, which is negative. A zero vector passes (length 0) and
// stays zero. Result 1 otherwise.
int16_t normalize_vector(Vec3s* v, int16_t* length) {
  // The sum of three squares of int16 needs 32 bits unsigned; beyond 2^31 it
  // is as much too long as any vector of length 32768 or more.
  const uint32_t s = static_cast<uint32_t>(v->x * v->x) + static_cast<uint32_t>(v->y * v->y) +
                     static_cast<uint32_t>(v->z * v->z);
  if (s >= (uint32_t{1} << 31)) {
    *length = trunc16(static_cast<int32_t>(floor_sqrt_u32(s)));
    return 0;
  }
  const int32_t s32 = static_cast<int32_t>(s);
  *length = isqrt32(s32);
  if (*length < 0) return 0;

  int16_t e = 0;
  const int32_t y = inv_sqrt32(s32, &e);
  const int32_t f = trunc16(y >> (16 - e));
  const int r = e + 3;
  for (int a = 0; a < 3; ++a) {
    int32_t c = (static_cast<int32_t>(vec_at(*v, a)) * f + half_unit(r)) >> r;
    if (c > 2048) c = 2048;
    if (c < -2048) c = -2048;
    vec_at(*v, a) = static_cast<int16_t>(c);
  }
  return 1;
}

// v = A * v with the row-major 3 x 3 axis matrix A, kept in 16 bits (no shift).
void apply_axes(Vec3s* v, const int16_t axes[9]) {
  Vec3s out{};
  for (int r = 0; r < 3; ++r) {
    int32_t acc = 0;
    for (int c = 0; c < 3; ++c) acc = wrap_add32(acc, mul(axes[r * 3 + c], vec_at(*v, c)));
    vec_at(out, r) = trunc16(acc);
  }
  *v = out;
}

// Rotation matrix from the unit field vector h and the unit gravity vector g:
// east = h x g, north = g x east, down = -8 g, north and east then scaled to
// the length 16384 of down. When h and g are parallel, east and north stay 0.
void build_orientation_matrix(Vec3s h, Vec3s g, int16_t matrix[9]) {
  const int32_t h0 = h.x, h1 = h.y, h2 = h.z;
  const int32_t g0 = g.x, g1 = g.y, g2 = g.z;

  int16_t e[3];
  e[0] = trunc16(wrap_add32(cross_term(h1, g2, h2, g1), 128) >> 8);
  e[1] = trunc16(wrap_add32(cross_term(h2, g0, h0, g2), 128) >> 8);
  e[2] = trunc16(wrap_add32(cross_term(h0, g1, h1, g0), 128) >> 8);

  int16_t n[3];
  n[0] = trunc16(wrap_add32(cross_term(g1, e[2], g2, e[1]), 1024) >> 11);
  n[1] = trunc16(wrap_add32(cross_term(g2, e[0], g0, e[2]), 1024) >> 11);
  n[2] = trunc16(wrap_add32(cross_term(g0, e[1], g1, e[0]), 1024) >> 11);

  matrix[kD0] = trunc16(mul(-8, g0));
  matrix[kD1] = trunc16(mul(-8, g1));
  matrix[kD2] = trunc16(mul(-8, g2));

  const int32_t s = wrap_add32(wrap_add32(mul(e[0], e[0]), mul(e[1], e[1])), mul(e[2], e[2]));
  int16_t ex = 0;
  const int32_t y = inv_sqrt32(s, &ex);
  const int k = 16 - ex;
  // A squared length of 2^30 or more (only from an unscaled field) makes k 0:
  // then there is no rounding term.
  const int32_t f = trunc16(wrap_add32(y, half_unit(k)) >> k);
  const int32_t round = half_unit(ex);
  for (int i = 0; i < 3; ++i) matrix[kE0 + i] = trunc16(wrap_add32(mul(e[i], f), round) >> ex);
  for (int i = 0; i < 3; ++i) matrix[kN0 + i] = trunc16(wrap_add32(mul(n[i], f), round) >> ex);
}

// Decomposition of the matrix: gamma, the heading of the phone's z axis;
// beta, the angle of that axis from down; alpha, the rotation about it.
// Result 0 when beta or alpha is undefined (alpha unchanged then, and also
// beta when beta is undefined); gamma is always written.
int16_t matrix_angles(const int16_t matrix[9], int16_t* alpha, int16_t* beta, int16_t* gamma) {
  const int32_t n0 = matrix[kN0], n1 = matrix[kN1], n2 = matrix[kN2];
  const int32_t e0 = matrix[kE0], e1 = matrix[kE1], e2 = matrix[kE2];
  const int16_t gm = (n2 == 0 && e2 == 0) ? int16_t{0} : atan2_deg64(trunc16(n2), trunc16(e2));
  *gamma = gm;
  const int32_t sn = sin_deg64(gm);
  const int32_t cs = cos_deg64(gm);

  const int16_t t = trunc16(wrap_add32(wrap_add32(mul(cs, n2), mul(sn, e2)), 16384) >> 15);
  const int16_t b = atan2_deg64(matrix[kD2], t);
  if (b == -1) return 0;
  *beta = b;

  const int16_t u = trunc16(wrap_add32(cross_term(cs, e1, sn, n1), 16384) >> 15);
  const int16_t w = trunc16(wrap_add32(cross_term(cs, e0, sn, n0), 16384) >> 15);
  const int16_t a = atan2_deg64(u, w);
  if (a == -1) return 0;
  *alpha = a;
  return 1;
}

// Azimuth (turn range) from the matrix decomposition: -(alpha + gamma). Result
// 0 with azimuth unchanged when the decomposition fails.
int16_t matrix_azimuth(const int16_t matrix[9], int16_t* azimuth) {
  int16_t alpha = 0, beta = 0, gamma = 0;
  if (matrix_angles(matrix, &alpha, &beta, &gamma) == 0) return 0;
  *azimuth = wrap_angle(-static_cast<int32_t>(alpha) - gamma, 0);
  return 1;
}

// Azimuth (turn range) of the reference axis r (phone frame) projected on the
// horizontal plane. Writes -1 and returns 0 when the projection is zero.
int16_t reference_azimuth(const int16_t matrix[9], Vec3s reference, int16_t* azimuth) {
  int32_t xs = 64, ys = 64;
  for (int i = 0; i < 3; ++i) {
    xs = wrap_add32(xs, mul(vec_at(reference, i), matrix[kN0 + i]));
    ys = wrap_add32(ys, mul(vec_at(reference, i), matrix[kE0 + i]));
  }
  const int16_t x = trunc16(xs >> 7);
  const int16_t y = trunc16(ys >> 7);
  *azimuth = atan2_deg64(x, trunc16(-static_cast<int32_t>(y)));
  return *azimuth == -1 ? 0 : 1;
}

// 90 degrees minus the angle between the unit vectors h and g, -5760..5760.
void vector_inclination(Vec3s h, Vec3s g, int16_t* inclination) {
  int32_t dot = 64;
  for (int i = 0; i < 3; ++i) dot = wrap_add32(dot, mul(vec_at(h, i), vec_at(g, i)));
  const int32_t d = dot >> 7;  // Q15 cosine for unit vectors
  const int32_t ct = trunc16(d);
  const int16_t q = isqrt32((int32_t{1} << 30) - ct * ct);  // Q15 sine
  int32_t out = atan2_deg64(q, static_cast<int16_t>(ct));
  if (out > 5760) out -= 23040;
  // Where the cosine or the sine does not fit in 16 bits.
  if (d > 32767) out = 5760;
  if (d == 0) out = 0;
  if (d <= -32768) out = -5760;
  *inclination = static_cast<int16_t>(out);
}

// Pitch (signed range) and roll (-5760..5760) from the down row. Result 0,
// with pitch -1 and roll unchanged, when the down row is zero.
int16_t pitch_roll(const int16_t matrix[9], int16_t* pitch, int16_t* roll) {
  const int32_t d0 = matrix[kD0], d1 = matrix[kD1], d2 = matrix[kD2];
  int32_t p = isqrt32(wrap_add32(mul(d1, d1), mul(d2, d2)));
  if (d2 < 0) p = -p;
  const int16_t pa = atan2_deg64(trunc16(p), trunc16(-d0));
  if (pa == -1) {
    *pitch = -1;
    return 0;
  }
  *pitch = wrap_angle(pa, 1);
  const int16_t q = isqrt32(wrap_add32(mul(d0, d0), mul(d2, d2)));
  *roll = wrap_angle(atan2_deg64(q, trunc16(d1)), 1);
  return 1;
}

// Orientation from the scaled field vector and the accelerometer vector.
// Result: validity mask, bit 0 azimuth, bit 1 pitch and roll. A failed step
// clears its bit and the later steps still run on the values they get.
int16_t compute_orientation(Vec3s field, Vec3s accel, Vec3s reference, const int16_t field_axes[9],
                            const int16_t accel_axes[9], int16_t* azimuth, int16_t* inclination,
                            int16_t* field_length, int16_t* accel_length, int16_t* pitch, int16_t* roll,
                            int16_t matrix[9]) {
  int16_t mask = 3;
  Vec3s h = field;
  Vec3s g = accel;
  if (normalize_vector(&h, field_length) == 0) mask &= ~1;
  if (normalize_vector(&g, accel_length) == 0) mask &= ~2;
  apply_axes(&h, field_axes);
  apply_axes(&g, accel_axes);
  build_orientation_matrix(h, g, matrix);
  const bool matrix_path = reference.x == 0 && reference.y == 0 && reference.z == 0;
  const int16_t az_ok = matrix_path ? matrix_azimuth(matrix, azimuth) : reference_azimuth(matrix, reference, azimuth);
  if (az_ok == 0) mask &= ~1;
  vector_inclination(h, g, inclination);
  if (pitch_roll(matrix, pitch, roll) == 0) mask &= ~2;
  return mask;
}
