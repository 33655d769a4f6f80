// Least-squares sphere fit in 16/32-bit fixed point.
//
// The offset estimation hands in up to 32 field samples from which it has
// already subtracted the middle of their bounding box, so all values are small
// (a few hundred field units). The fit forms the normal equations
// 2 * Cov * centre = sum(q * |p|^2) (q = p - mean), scales them into 16-bit
// values with one common shift, and solves them with a fixed-point Cholesky
// factorisation. Every rounding and truncation below is part of the result.
//
// All 32-bit accumulations wrap explicitly (wrap_add32 / wrap_mul32): with the
// small inputs the estimation passes they never do, but arbitrary inputs must
// not be undefined behaviour.

#include "compasslib/compass.h"

namespace {

// Matrix entries of a 3 x 3 row-order int16 matrix.
constexpr int kXX = 0, kXY = 1, kYY = 4, kYZ = 5, kZX = 6, kZZ = 8;

// A 32-bit value split for the solver's multiply: high = v >> 16 (arithmetic),
// low = (v & 0xFFFF) >> 1 (0..32767).
int16_t split_high(int32_t v) { return static_cast<int16_t>(v >> 16); }
int16_t split_low(int32_t v) { return static_cast<int16_t>((static_cast<uint32_t>(v) & 0xFFFFu) >> 1); }

// acc * (H * 65536 + 2 * L) / 2^31 in 16 bits: the low 16 bits of
// h*H + (h*L >> 15) + (H*l >> 15), doubled, again truncated to 16 bits.
int16_t split_multiply(int32_t acc, int16_t high, int16_t low) {
  const int32_t h = split_high(acc);
  const int32_t l = split_low(acc);
  int32_t t = h * high;
  t = wrap_add32(t, (h * low) >> 15);
  t = wrap_add32(t, (static_cast<int32_t>(high) * l) >> 15);
  return trunc16(2 * static_cast<int32_t>(trunc16(t)));
}

// 4 * a * b in 32-bit wrapping arithmetic.
int32_t four_times(int16_t a, int16_t b) { return wrap_mul32(4, static_cast<int32_t>(a) * b); }

}  // namespace

// Normal equations of the sphere fit over points[0..n-1] (n <= 32).
// matrix_out: the symmetric covariance matrix (xx, xy, xz, yx, yy, yz, zx, zy,
// zz), rhs_out: sum(q * |p|^2 / 2048) / 2; all twelve values share one left
// shift chosen so that the largest lies in 4096..8191 after the final >> 18.
// Returns 4 when every diagonal entry is above 5, else 0 (some axis hardly
// moves). Nothing is written when n > 32.
int16_t build_normal_equations(const Vec3s* points, int16_t n, int16_t matrix_out[9], int16_t rhs_out[3]) {
  if (n > kHistorySize) return 0;
  const int16_t inv = n > 0 ? fractional_divide(1, n) : 0;

  // Mean, Q15 reciprocal times the sum.
  int32_t sum[3] = {0, 0, 0};
  for (int16_t i = 0; i < n; ++i) {
    for (int a = 0; a < 3; ++a) sum[a] = wrap_add32(sum[a], static_cast<int32_t>(inv) * vec_at(points[i], a));
  }
  int16_t mean[3];
  for (int a = 0; a < 3; ++a) mean[a] = trunc16(sum[a] >> 15);

  int32_t sxx = 0, syy = 0, szz = 0, sxy = 0, sxz = 0, syz = 0;
  int32_t b[3] = {0, 0, 0};
  for (int16_t i = 0; i < n; ++i) {
    const int32_t x = points[i].x, y = points[i].y, z = points[i].z;
    int32_t sq = wrap_add32(wrap_add32(x * x, y * y), z * z);
    const int32_t s = trunc16(sq >> 11);
    const int32_t qx = trunc16(x - mean[0]);
    const int32_t qy = trunc16(y - mean[1]);
    const int32_t qz = trunc16(z - mean[2]);
    sxx = wrap_add32(sxx, x * qx);
    syy = wrap_add32(syy, y * qy);
    szz = wrap_add32(szz, z * qz);
    sxy = wrap_add32(sxy, y * qx);
    sxz = wrap_add32(sxz, z * qx);
    syz = wrap_add32(syz, z * qy);
    b[0] = wrap_add32(b[0], qx * s);
    b[1] = wrap_add32(b[1], qy * s);
    b[2] = wrap_add32(b[2], qz * s);
  }
  for (int a = 0; a < 3; ++a) b[a] >>= 1;

  const int32_t full[9] = {sxx, sxy, sxz, sxy, syy, syz, sxz, syz, szz};
  int shift = 32;
  for (int32_t v : full) shift = norm32(v) < shift ? norm32(v) : shift;
  for (int32_t v : b) shift = norm32(v) < shift ? norm32(v) : shift;

  for (int i = 0; i < 9; ++i) matrix_out[i] = trunc16(shl32(full[i], shift) >> 18);
  for (int a = 0; a < 3; ++a) rhs_out[a] = trunc16(shl32(b[a], shift) >> 18);

  return (matrix_out[kXX] > 5 && matrix_out[kYY] > 5 && matrix_out[kZZ] > 5) ? 4 : 0;
}

// In-place fixed-point Cholesky factorisation of the top-left n x n part of a
// row-order 3 x 3 matrix (n = 2 or 3). The diagonal and the upper triangle keep
// their values; the entries below the diagonal receive the factor (L * 2^6.5
// for A = L * L^T); high_out/low_out receive the split reciprocal square roots
// of the pivots. Returns 1, or 0 at the first pivot that is not positive (the
// columns before it are already overwritten).
int16_t cholesky_factor(int16_t matrix[9], int16_t n, int16_t high_out[3], int16_t low_out[3]) {
  for (int i = 0; i < n; ++i) {
    for (int j = i; j < n; ++j) {
      int32_t acc = static_cast<int32_t>(matrix[i * 3 + j]) * 32768;
      for (int k = i - 1; k >= 0; --k) acc = wrap_sub32(acc, four_times(matrix[i * 3 + k], matrix[j * 3 + k]));
      if (j == i) {
        if (acc <= 0) return 0;
        int16_t exp_unused = 0;
        const int32_t r = inv_sqrt32(acc, &exp_unused);
        high_out[i] = split_high(r);
        low_out[i] = split_low(r);
      } else {
        matrix[j * 3 + i] = split_multiply(acc, high_out[i], low_out[i]);
      }
    }
  }
  return 1;
}

// Solves A * x = rhs with a matrix factored by cholesky_factor; x_out is about
// 8192 times the solution for the matrix as it was before factorisation.
void cholesky_solve(const int16_t matrix[9], int16_t n, const int16_t high[3], const int16_t low[3],
                    const int16_t rhs[3], int16_t x_out[3]) {
  for (int i = 0; i < n; ++i) {
    int32_t s = 0;
    for (int j = 0; j < i; ++j) s = wrap_add32(s, static_cast<int32_t>(matrix[i * 3 + j]) * x_out[j]);
    const int32_t acc = wrap_sub32(static_cast<int32_t>(rhs[i]) * 32768, wrap_mul32(4, s));
    x_out[i] = split_multiply(acc, high[i], low[i]);
  }
  for (int i = n - 1; i >= 0; --i) {
    int32_t acc = static_cast<int32_t>(x_out[i]) * 32768;
    for (int k = i + 1; k < n; ++k) acc = wrap_sub32(acc, four_times(matrix[k * 3 + i], x_out[k]));
    x_out[i] = split_multiply(acc, high[i], low[i]);
  }
}

// Root-mean-square distance of the points from centre (rounded) and the
// spread, largest minus smallest distance. With a fit result other than 4 both
// come out 0.
void fit_radius(const Vec3s* points, int16_t n, Vec3s centre, int16_t fit_result, int16_t* radius_out,
                int16_t* spread_out) {
  int32_t total = 0;
  int16_t largest = 0, smallest = 0;
  if (fit_result == 4) {
    for (int16_t i = 0; i < n; ++i) {
      int32_t d = 0;
      for (int a = 0; a < 3; ++a) {
        const int32_t c = static_cast<int32_t>(vec_at(points[i], a)) - vec_at(centre, a);
        d = wrap_add32(d, wrap_mul32(c, c));
      }
      total = wrap_add32(total, d);
      const int16_t r = isqrt32(d);
      if (i == 0 || r > largest) largest = r;
      if (i == 0 || r < smallest) smallest = r;
    }
  }
  // 1/n with 11 fraction bits; (total / 128) * (2048 / n) is 16 times the mean
  // square distance, so its root is four times the RMS distance.
  const int32_t k = (static_cast<int32_t>(n > 0 ? fractional_divide(1, n) : 0) + 8) >> 4;
  const int32_t scaled = wrap_mul32(wrap_add32(total, 64) >> 7, k);
  *radius_out = trunc16((static_cast<int32_t>(isqrt32(scaled)) + 2) >> 2);
  *spread_out = trunc16(static_cast<int32_t>(largest) - smallest);
}

// Sphere through points[0..n-1]: centre_out, radius_out (RMS distance),
// spread_out (largest minus smallest distance) and the normal-equation matrix
// (for plane_thickness). Returns 4, or 0 with centre (0, 0, 0) and radius 0
// (spread_out unchanged) when the points do not span all three axes or the
// equations cannot be solved.
int16_t fit_sphere(const Vec3s* points, int16_t n, Vec3s* centre_out, int16_t matrix_out[9],
                   int16_t* radius_out, int16_t* spread_out) {
  int16_t rhs[3] = {0, 0, 0};
  if (build_normal_equations(points, n, matrix_out, rhs) == 4) {
    int16_t work[9];
    for (int i = 0; i < 9; ++i) work[i] = matrix_out[i];
    int16_t high[3] = {0, 0, 0}, low[3] = {0, 0, 0};
    if (cholesky_factor(work, 3, high, low) != 0) {
      int16_t x[3] = {0, 0, 0};
      cholesky_solve(work, 3, high, low, rhs, x);
      *centre_out = Vec3s{static_cast<int16_t>(x[0] >> 2), static_cast<int16_t>(x[1] >> 2),
                          static_cast<int16_t>(x[2] >> 2)};
      fit_radius(points, n, *centre_out, 4, radius_out, spread_out);
      return 4;
    }
  }
  *centre_out = Vec3s{0, 0, 0};
  *radius_out = 0;
  return 0;
}

// Extent of the points across their best-fit plane. The plane's normal comes
// from the normal-equation matrix M of fit_sphere: the component with the
// largest cofactor is fixed at 2048 and the other two rows of M * n = 0 are
// solved as a 2 x 2 system. normal_out: the unit normal (2048 = 1.0);
// thickness_out: max(n . p) - min(n . p) in field units. Returns 1, or 0 (both
// outputs unchanged) when the matrix is degenerate.
int16_t plane_thickness(const Vec3s* points, int16_t n, const int16_t matrix[9], int16_t normal_out[3],
                        int16_t* thickness_out) {
  const int16_t* m = matrix;
  const int32_t minor[3] = {
      wrap_sub32(static_cast<int32_t>(m[kYY]) * m[kZZ], static_cast<int32_t>(m[kYZ]) * m[kYZ]),
      wrap_sub32(static_cast<int32_t>(m[kZZ]) * m[kXX], static_cast<int32_t>(m[kZX]) * m[kZX]),
      wrap_sub32(static_cast<int32_t>(m[kXX]) * m[kYY], static_cast<int32_t>(m[kXY]) * m[kXY]),
  };
  int k = 0;
  for (int i = 1; i < 3; ++i) {
    if (minor[i] > minor[k]) k = i;
  }
  if (minor[k] <= 0) return 0;

  // The 2 x 2 system on the two rows other than k, in the cyclic order
  // (k+1, k+2), stored with row length 3.
  const int a = (k + 1) % 3, c = (k + 2) % 3;
  int16_t sub[9] = {m[a * 3 + a], m[a * 3 + c], 0, m[c * 3 + a], m[c * 3 + c], 0, 0, 0, 0};
  const int16_t rhs[3] = {trunc16(-static_cast<int32_t>(m[k * 3 + a])), trunc16(-static_cast<int32_t>(m[k * 3 + c])),
                          0};
  int16_t high[3] = {0, 0, 0}, low[3] = {0, 0, 0};
  if (cholesky_factor(sub, 2, high, low) == 0) return 0;
  int16_t x[3] = {0, 0, 0};
  cholesky_solve(sub, 2, high, low, rhs, x);

  int32_t nv[3];
  nv[k] = 2048;
  nv[a] = x[0] >> 2;
  nv[c] = x[1] >> 2;

  int32_t v = 0;
  for (int32_t comp : nv) v = wrap_add32(v, wrap_mul32(comp, comp));
  int16_t exp_unused = 0;
  const int32_t g = trunc16(inv_sqrt32(v, &exp_unused) >> 8);
  for (int i = 0; i < 3; ++i) normal_out[i] = trunc16(wrap_mul32(nv[i], g) >> 11);

  int32_t hmax = 0, hmin = 0;
  for (int16_t i = 0; i < n; ++i) {
    int32_t h = 0;
    for (int j = 0; j < 3; ++j) h = wrap_add32(h, static_cast<int32_t>(normal_out[j]) * vec_at(points[i], j));
    if (i == 0 || h > hmax) hmax = h;
    if (i == 0 || h < hmin) hmin = h;
  }
  *thickness_out = trunc16(wrap_sub32(hmax, hmin) >> 11);
  return 1;
}
