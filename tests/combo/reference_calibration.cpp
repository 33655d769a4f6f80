// The reference evaluation (reference_calibration.h): the combined chip's
// calibration as it was first written, one quadruple at a time.
#include "reference_calibration.h"

#include <cmath>
#include <cstdlib>

namespace combo_reference {
namespace {

// A float at or above this no longer fits uint32 (2^32).
constexpr float kTwoTo32 = 4294967296.0f;

const ComboSample& point(const ComboState* s, int i) { return s->points[i]; }

// |P|^2 of a point's magnetometer values (up to 3 * 32768^2, beyond int32).
int64_t squared_length(const ComboSample& p) {
  const int64_t x = p.mx, y = p.my, z = p.mz;
  return x * x + y * y + z * z;
}

// The x-wander limit (r * count * 112) / 1055, truncating. Wide, so that a large
// radius unit cannot overflow it; identical to 32-bit arithmetic in its range.
int64_t wander_limit(const ComboState* s) {
  return static_cast<int64_t>(s->radiusUnit) * s->estimateCount * 112 / 1055;
}

}  // namespace

uint16_t isqrt_newton(uint32_t v) {
  if (v == 0) return 0;
  if (v <= 3) return 1;
  uint32_t b;
  if (v <= 9999u) {
    b = 2;
  } else if (v <= 99999u) {
    b = 100;
  } else if (v <= 999999u) {
    b = 316;
  } else if (v <= 9999999u) {
    b = 1000;
  } else if (v <= 99999999u) {
    b = 3162;
  } else if (v <= 999999999u) {
    b = 10000;
  } else {
    b = 31622;
  }
  for (;;) {
    const uint32_t q = v / b;
    const uint32_t gap = q > b ? q - b : b - q;
    // Once the two are within one, the smaller is at most the root (b * q <= v
    // for the smaller of two neighbours), so it fits 16 bits.
    if (gap <= 1) return static_cast<uint16_t>(q < b ? q : b);
    b = (b + q) >> 1;  // b, q < 2^31 here: no overflow
  }
}

void evaluate_calibration_buffer(ComboState* s, std::vector<Solved>* solved) {
  bool first = true;
  for (int i = 0; i < kComboPoints; ++i) {
    if (i == 1 && stops_after_first_round(s)) break;
    for (int j = i + 1; j < kComboPoints; ++j) {
      for (int k = j + 1; k < kComboPoints; ++k) {
        for (int l = k + 1; l < kComboPoints; ++l) {
          if (!plane_distance_ok(s, i, j, k, l) || !plane_distance_ok(s, i, j, l, k) ||
              !plane_distance_ok(s, i, l, k, j) || !plane_distance_ok(s, j, k, l, i) || !sphere_centre(s, i, j, k, l)) {
            continue;
          }
          const std::array<int16_t, 3> c = {s->candidateCentre[0], s->candidateCentre[1], s->candidateCentre[2]};
          if (radius_bad(s, i) || radius_bad(s, j) || radius_bad(s, k) || radius_bad(s, l)) {
            solved->push_back({c, false});
            continue;
          }
          solved->push_back({c, true});
          const int16_t cx = s->candidateCentre[0];
          s->estimateCount = static_cast<uint16_t>(s->estimateCount + 1);
          for (int a = 0; a < 3; ++a) s->centreSums[a] += s->candidateCentre[a];
          if (first) s->previousCentreX = cx;
          s->xStepSum += static_cast<uint32_t>(std::abs(cx - s->previousCentreX));
          s->previousCentreX = cx;
          first = false;
        }
      }
    }
  }
  accept_estimates(s);
}

bool stops_after_first_round(const ComboState* s) {
  // Once calibrated, a first round (all quadruples with point 0) that found
  // few estimates, or estimates that wander, ends the evaluation.
  return s->calibrated != 0 &&
         (s->estimateCount <= s->earlyStopCount || static_cast<int64_t>(s->xStepSum) > wander_limit(s));
}

bool accept_estimates(ComboState* s) {
  if (s->estimateCount <= s->acceptanceCount || static_cast<int64_t>(s->xStepSum) >= wander_limit(s)) return false;
  const int32_t count = s->estimateCount;
  // Means of int16 values: they fit int16. Division truncates toward zero.
  for (int a = 0; a < 3; ++a) s->offset[a] = static_cast<int16_t>(s->centreSums[a] / count);
  s->calibrated = 1;
  return true;
}

bool plane_distance_ok(const ComboState* s, int a, int b, int c, int d) {
  const ComboSample& pa = point(s, a);
  const ComboSample& pb = point(s, b);
  const ComboSample& pc = point(s, c);
  const ComboSample& pd = point(s, d);
  // u = Pa - Pc, v = Pb - Pc and their cross product n. Each product of two
  // differences can reach 65535^2, so n is formed in 64 bits (it equals the
  // 32-bit result wherever that does not overflow).
  const int64_t ux = pa.mx - pc.mx, uy = pa.my - pc.my, uz = pa.mz - pc.mz;
  const int64_t vx = pb.mx - pc.mx, vy = pb.my - pc.my, vz = pb.mz - pc.mz;
  const int64_t nx = uy * vz - uz * vy;
  const int64_t ny = uz * vx - ux * vz;
  const int64_t nz = ux * vy - uy * vx;
  if (nx == 0 && ny == 0 && nz == 0) return false;  // degenerate plane: |n|^2 = 0

  // e = n . (Pd - Pc), taken as n . Pd - n . Pc; N = |n|^2; in single precision.
  const float fnx = static_cast<float>(nx), fny = static_cast<float>(ny), fnz = static_cast<float>(nz);
  const float n_pd = fnx * pd.mx + fny * pd.my + fnz * pd.mz;
  const float n_pc = fnx * pc.mx + fny * pc.my + fnz * pc.mz;
  float e = n_pd - n_pc;
  float norm2 = fnx * fnx + fny * fny + fnz * fnz;
  // A |n|^2 of 2^32 or more is brought into uint32 by taking e / 10 and N / 100
  // (the distance e / sqrt(N) stays the same). For points more than about 800
  // counts apart once is not enough; the scaling repeats until N fits.
  while (norm2 >= kTwoTo32) {
    e = e / 10.0f;
    norm2 = norm2 / 100.0f;
  }
  e = std::fabs(e);
  const uint16_t root = isqrt_newton(static_cast<uint32_t>(norm2));
  if (root == 0) return false;
  const float dist = e / static_cast<float>(root);
  const int r = s->radiusUnit;
  return dist > static_cast<float>(7 * r / 10) && dist < static_cast<float>(8 * r);
}

bool sphere_centre(ComboState* s, int i, int j, int k, int l) {
  const ComboSample& pi = point(s, i);
  const ComboSample& pj = point(s, j);
  const ComboSample& pk = point(s, k);
  const ComboSample& pl = point(s, l);
  // Rows 2 (Pa - Pb) and right-hand sides |Pa|^2 - |Pb|^2 of the equations
  // 2 (Pa - Pb) . c = |Pa|^2 - |Pb|^2 for (i, j), (j, k), (k, l). The squared
  // lengths reach 3 * 32768^2, so they are taken in 64 bits (identical to 32-bit
  // arithmetic where that does not overflow).
  const float a1 = static_cast<float>(2 * (pi.mx - pj.mx)), a2 = static_cast<float>(2 * (pi.my - pj.my)),
              a3 = static_cast<float>(2 * (pi.mz - pj.mz));
  const float b1 = static_cast<float>(2 * (pj.mx - pk.mx)), b2 = static_cast<float>(2 * (pj.my - pk.my)),
              b3 = static_cast<float>(2 * (pj.mz - pk.mz));
  const float d1 = static_cast<float>(2 * (pk.mx - pl.mx)), d2 = static_cast<float>(2 * (pk.my - pl.my)),
              d3 = static_cast<float>(2 * (pk.mz - pl.mz));
  const float da = static_cast<float>(squared_length(pi) - squared_length(pj));
  const float db = static_cast<float>(squared_length(pj) - squared_length(pk));
  const float dd = static_cast<float>(squared_length(pk) - squared_length(pl));

  // Eliminating z between rows A and B, and between B and D, leaves two
  // equations in x and y: s1 x + p y = dA B3 - dB A3, t x + q y = dB D3 - dD B3.
  const float p = a2 * b3 - b2 * a3;
  const float q = b2 * d3 - d2 * b3;
  const float s1 = a1 * b3 - b1 * a3;
  const float t = b1 * d3 - d1 * b3;
  const float det1 = s1 * q - t * p;
  if (det1 == 0.0f) return false;
  // Eliminating x likewise: m1 y + g1 z = e1, m2 y + g2 z = e2.
  const float m1 = a2 * b1 - b2 * a1;
  const float m2 = b2 * d1 - b1 * d2;
  const float g1 = b1 * a3 - a1 * b3;
  const float g2 = d1 * b3 - b1 * d3;
  const float det2 = m1 * g2 - m2 * g1;
  const float det3 = m2 * g1 - m1 * g2;
  if (det2 == 0.0f || det3 == 0.0f) return false;

  const float cx = ((da * b3 - db * a3) * q - (db * d3 - dd * b3) * p) / det1;
  const float e1 = da * b1 - db * a1;
  const float e2 = db * d1 - dd * b1;
  const float cy = (e1 * g2 - e2 * g1) / det2;
  const float cz = (e1 * m2 - e2 * m1) / det3;
  // A nearly singular system can put the centre anywhere: one that is not
  // finite or does not fit int16 is no sphere of the field.
  const float centre[3] = {cx, cy, cz};
  for (float c : centre) {
    if (!(c > -32769.0f && c < 32768.0f)) return false;
  }
  for (int a = 0; a < 3; ++a) s->candidateCentre[a] = static_cast<int16_t>(centre[a]);  // truncates toward zero
  return true;
}

bool radius_bad(const ComboState* s, int i) {
  const ComboSample& p = point(s, i);
  // The differences are kept in 16 bits (saturating, so that a far centre stays
  // far); their squares are summed in 64 bits.
  const int64_t dx = saturate16(p.mx - s->candidateCentre[0]);
  const int64_t dy = saturate16(p.my - s->candidateCentre[1]);
  const int64_t dz = saturate16(p.mz - s->candidateCentre[2]);
  const int64_t d2 = dx * dx + dy * dy + dz * dz;
  const int64_t r = s->radiusUnit;
  const int64_t outer = 16 * r * r;  // (4r)^2
  return d2 > outer || d2 < outer / 25;  // beyond 4r, or within 4r/5
}

}  // namespace combo_reference
