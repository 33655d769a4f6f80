#include "combo/combo_calibration.h"

#include <cmath>
#include <cstdlib>

ComboState comboState;

namespace {

// A float at or above this no longer fits uint32 (2^32).
constexpr float kTwoTo32 = 4294967296.0f;

// Sorted triples x < y < z of the 22 points (22 choose 3), numbered
// C(z, 3) + C(y, 2) + x.
constexpr int kComboTriples = 1540;
struct TripleNumbers {
  int16_t third[kComboPoints];   // C(z, 3)
  int16_t second[kComboPoints];  // C(y, 2)
};
constexpr TripleNumbers make_triple_numbers() {
  TripleNumbers t{};
  for (int n = 0; n < kComboPoints; ++n) {
    t.third[n] = static_cast<int16_t>(n * (n - 1) * (n - 2) / 6);
    t.second[n] = static_cast<int16_t>(n * (n - 1) / 2);
  }
  return t;
}
constexpr TripleNumbers kTriple = make_triple_numbers();
static_assert(kTriple.third[kComboPoints - 1] + kTriple.second[kComboPoints - 2] + kComboPoints - 3 ==
              kComboTriples - 1);

// The plane through three points a, b, c as the distance test uses it:
// n = (Pa - Pc) x (Pb - Pc) in single precision, its products with Pb and Pc,
// and the root of |n|^2 brought into uint32 (|n|^2 / 100 per scaling, the
// distance's numerator / 10 with it).
struct Plane {
  float n[3];
  float dotB;  // n . Pb
  float dotC;  // n . Pc
  float root;  // isqrt of the scaled |n|^2; +infinity for a degenerate plane
               // (n = 0), whose distance 0 / infinity = 0 never lies strictly
               // between 7r/10 and 8r
  uint32_t scalings;
};

// Two rows of the sphere's equations from three consecutive points x, y, z:
// R1 = 2 (Px - Py), R2 = 2 (Py - Pz), d1 = |Px|^2 - |Py|^2, d2 = |Py|^2 - |Pz|^2,
// and the single-precision products the solve combines (p, s, m and g are the
// pairs of R1 and R2, w and v those of the right-hand sides).
struct Rows {
  float p;  // R1y R2z - R2y R1z
  float s;  // R1x R2z - R2x R1z
  float m;  // R1y R2x - R2y R1x
  float g;  // R2x R1z - R1x R2z
  float w;  // d1 R2z - d2 R1z
  float v;  // d1 R2x - d2 R1x
};

// The evaluation's working tables: per sorted triple, its plane and its rows;
// the points as floats. Static storage (80 KB), off the worker's stack.
struct Tables {
  Plane plane[kComboTriples];
  Rows rows[kComboTriples];
  float point[kComboPoints][3];
};
Tables tables;

const ComboSample& point(const ComboState* s, int i) { return s->points[i]; }

// |P|^2 of a point's magnetometer values (up to 3 * 32768^2, beyond int32).
int64_t squared_length(const ComboSample& p) {
  const int64_t x = p.mx, y = p.my, z = p.mz;
  return x * x + y * y + z * z;
}

// An int64 (below 2^53 in magnitude) as the nearest float, as a plain
// conversion gives it: through int32 when it fits (one instruction on the
// phone instead of a library call), else through double, which holds it
// exactly, so the one rounding is the same.
float float_of(int64_t v) {
  if (v >= INT32_MIN && v <= INT32_MAX) return static_cast<float>(static_cast<int32_t>(v));
  return static_cast<float>(static_cast<double>(v));
}

// The x-wander limit (r * count * 112) / 1055, truncating. Wide, so that a large
// radius unit cannot overflow it; identical to 32-bit arithmetic in its range.
int64_t wander_limit(const ComboState* s) {
  return static_cast<int64_t>(s->radiusUnit) * s->estimateCount * 112 / 1055;
}

Plane plane_through(const ComboSample& pa, const ComboSample& pb, const ComboSample& pc) {
  // u = Pa - Pc, v = Pb - Pc and their cross product n. Each product of two
  // differences can reach 65535^2, so n is formed in 64 bits (it equals the
  // 32-bit result wherever that does not overflow).
  const int64_t ux = pa.mx - pc.mx, uy = pa.my - pc.my, uz = pa.mz - pc.mz;
  const int64_t vx = pb.mx - pc.mx, vy = pb.my - pc.my, vz = pb.mz - pc.mz;
  const int64_t nx = uy * vz - uz * vy;
  const int64_t ny = uz * vx - ux * vz;
  const int64_t nz = ux * vy - uy * vx;
  Plane out{};
  if (nx == 0 && ny == 0 && nz == 0) {  // degenerate plane: |n|^2 = 0
    out.root = INFINITY;
    return out;
  }
  // In single precision: the numerator of the distance is n . Pd - n . Pc.
  const float fnx = float_of(nx), fny = float_of(ny), fnz = float_of(nz);
  out.n[0] = fnx;
  out.n[1] = fny;
  out.n[2] = fnz;
  out.dotB = fnx * pb.mx + fny * pb.my + fnz * pb.mz;
  out.dotC = fnx * pc.mx + fny * pc.my + fnz * pc.mz;
  // A |n|^2 of 2^32 or more is brought into uint32 by taking e / 10 and N / 100
  // (the distance e / sqrt(N) stays the same). For points more than about 800
  // counts apart once is not enough; the scaling repeats until N fits.
  float norm2 = fnx * fnx + fny * fny + fnz * fnz;
  while (norm2 >= kTwoTo32) {
    norm2 = norm2 / 100.0f;
    ++out.scalings;
  }
  // n != 0 gives |n|^2 >= 1, and a scaled one stays above 2^32 / 100: root >= 1.
  out.root = static_cast<float>(isqrt_newton(static_cast<uint32_t>(norm2)));
  return out;
}

// Whether the point (x, y, z) lies at a distance in (low, high) from the
// plane, with `dot` the plane's product with its base point: e = n . P - dot,
// scaled as |n|^2 was, |e| / root. `dot` may also be the product with another
// point of the plane (the plane through the same points with that one as base
// has the normal -n exactly, whose products are those with n negated, or zero
// where these are zero: |e| is the same).
inline bool distance_in_range(const Plane& t, float dot, const float p[3], float low, float high) {
  float e = t.n[0] * p[0] + t.n[1] * p[1] + t.n[2] * p[2] - dot;
  for (uint32_t k = 0; k < t.scalings; ++k) e = e / 10.0f;
  e = std::fabs(e);
  const float dist = e / t.root;
  return dist > low && dist < high;
}

// The plane distance bounds 7r/10 and 8r (7r/10 an integer division).
float distance_low(const ComboState* s) { return static_cast<float>(7 * s->radiusUnit / 10); }
float distance_high(const ComboState* s) { return static_cast<float>(8 * s->radiusUnit); }

Rows rows_of(const ComboSample& px, const ComboSample& py, const ComboSample& pz) {
  // 2 (Pa - Pb) and |Pa|^2 - |Pb|^2 of the equations 2 (Pa - Pb) . c =
  // |Pa|^2 - |Pb|^2 for (x, y) and (y, z). The squared lengths reach
  // 3 * 32768^2, so they are taken in 64 bits (identical to 32-bit arithmetic
  // where that does not overflow).
  const float r1x = static_cast<float>(2 * (px.mx - py.mx)), r1y = static_cast<float>(2 * (px.my - py.my)),
              r1z = static_cast<float>(2 * (px.mz - py.mz));
  const float r2x = static_cast<float>(2 * (py.mx - pz.mx)), r2y = static_cast<float>(2 * (py.my - pz.my)),
              r2z = static_cast<float>(2 * (py.mz - pz.mz));
  const float d1 = float_of(squared_length(px) - squared_length(py));
  const float d2 = float_of(squared_length(py) - squared_length(pz));
  Rows out;
  out.p = r1y * r2z - r2y * r1z;
  out.s = r1x * r2z - r2x * r1z;
  out.m = r1y * r2x - r2y * r1x;
  out.g = r2x * r1z - r1x * r2z;
  out.w = d1 * r2z - d2 * r1z;
  out.v = d1 * r2x - d2 * r1x;
  return out;
}

// The centre equidistant from points i, j, k, l, from the rows of (i, j, k)
// (rows A = 2 (Pi - Pj), B = 2 (Pj - Pk)) and of (j, k, l) (rows B and
// D = 2 (Pk - Pl)). Eliminating z between rows A and B, and between B and D,
// leaves s1 x + p y = dA B3 - dB A3, t x + q y = dB D3 - dD B3; eliminating x
// likewise m1 y + g1 z = e1, m2 y + g2 z = e2. False for a singular system and
// for a centre that is not finite or does not fit int16 (a nearly singular
// system can put it anywhere: no sphere of the field).
inline bool solve_centre(const Rows& ijk, const Rows& jkl, int16_t centre[3]) {
  const float p = ijk.p, s1 = ijk.s, m1 = ijk.m, g1 = ijk.g;
  const float q = jkl.p, t = jkl.s, m2 = jkl.m, g2 = jkl.g;
  const float det1 = s1 * q - t * p;
  if (det1 == 0.0f) return false;
  const float det2 = m1 * g2 - m2 * g1;
  const float det3 = m2 * g1 - m1 * g2;
  if (det2 == 0.0f || det3 == 0.0f) return false;
  const float cx = (ijk.w * q - jkl.w * p) / det1;
  const float e1 = ijk.v, e2 = jkl.v;
  const float cy = (e1 * g2 - e2 * g1) / det2;
  const float cz = (e1 * m2 - e2 * m1) / det3;
  if (!(cx > -32769.0f && cx < 32768.0f) || !(cy > -32769.0f && cy < 32768.0f) || !(cz > -32769.0f && cz < 32768.0f)) {
    return false;
  }
  centre[0] = static_cast<int16_t>(cx);  // truncates toward zero
  centre[1] = static_cast<int16_t>(cy);
  centre[2] = static_cast<int16_t>(cz);
  return true;
}

// The radius bounds (4r)^2 and (4r)^2 / 25 (integer division); below 2^31 for
// every int16 r.
struct RadiusBounds {
  uint32_t outer, inner;
};
RadiusBounds radius_bounds(const ComboState* s) {
  const uint32_t r2 = static_cast<uint32_t>(static_cast<int32_t>(s->radiusUnit) * s->radiusUnit);
  return {16 * r2, 16 * r2 / 25};
}

// Whether point p lies beyond 4r from the centre or within 4r/5. The
// differences are kept in 16 bits (saturating, so that a far centre stays far);
// the sum of their squares, at most 3 * 32768^2, fits uint32.
inline bool radius_out(const ComboSample& p, const int16_t centre[3], RadiusBounds b) {
  const int32_t dx = saturate16(p.mx - centre[0]);
  const int32_t dy = saturate16(p.my - centre[1]);
  const int32_t dz = saturate16(p.mz - centre[2]);
  const uint32_t d2 = static_cast<uint32_t>(dx * dx) + static_cast<uint32_t>(dy * dy) + static_cast<uint32_t>(dz * dz);
  return d2 > b.outer || d2 < b.inner;
}

void build_tables(const ComboState* s) {
  for (int z = 2; z < kComboPoints; ++z) {
    for (int y = 1; y < z; ++y) {
      for (int x = 0; x < y; ++x) {
        const int t = kTriple.third[z] + kTriple.second[y] + x;
        tables.plane[t] = plane_through(s->points[x], s->points[y], s->points[z]);
        tables.rows[t] = rows_of(s->points[x], s->points[y], s->points[z]);
      }
    }
  }
  for (int i = 0; i < kComboPoints; ++i) {
    tables.point[i][0] = static_cast<float>(s->points[i].mx);
    tables.point[i][1] = static_cast<float>(s->points[i].my);
    tables.point[i][2] = static_cast<float>(s->points[i].mz);
  }
}

}  // namespace

void combo_calibration_init(ComboState* s, int16_t scale, int16_t radius) {
  s->gravityScale = scale;
  s->radiusUnit = static_cast<int16_t>(radius / 4);
  s->calibrated = 0;
  s->offset[0] = s->offset[1] = s->offset[2] = 0;
  s->heading = 0;
  s->previousHeading = 0;
  reset_collection(s);
}

void reset_collection(ComboState* s) {
  s->candidateCentre[0] = s->candidateCentre[1] = s->candidateCentre[2] = 0;
  s->pointCount = 0;
  s->estimateCount = 0;
  s->centreSums[0] = s->centreSums[1] = s->centreSums[2] = 0;
  s->xStepSum = 0;
  if (s->calibrated != 0) {
    s->earlyStopCount = kRefineEarlyStopCount;
    s->acceptanceCount = kRefineAcceptanceCount;
  } else {
    s->earlyStopCount = kFirstEarlyStopCount;
    s->acceptanceCount = kFirstAcceptanceCount;
  }
}

void set_combo_offsets(ComboState* s, int16_t x, int16_t y, int16_t z) {
  s->offset[0] = x;
  s->offset[1] = y;
  s->offset[2] = z;
  s->calibrated = 1;
}

void get_combo_offsets(const ComboState* s, int16_t* x, int16_t* y, int16_t* z) {
  *x = s->offset[0];
  *y = s->offset[1];
  *z = s->offset[2];
}

int is_calibrated(const ComboState* s) { return s->calibrated; }

uint16_t isqrt_newton(uint32_t v) {
  return static_cast<uint16_t>(static_cast<uint32_t>(std::sqrt(static_cast<double>(v))));
}

void collect_calibration_point(ComboState* s, const ComboSample* sample) {
  const int n = s->pointCount;
  if (n > kComboPoints - 1) return;
  if (n == 0) {
    s->points[0] = *sample;
    s->pointCount = 1;
    return;
  }
  const int spacing = (s->radiusUnit * 58) / 198;  // 16 counts for r = 57
  const ComboSample& last = s->points[n - 1];
  const bool apart = std::abs(sample->mx - last.mx) > spacing || std::abs(sample->my - last.my) > spacing ||
                     std::abs(sample->mz - last.mz) > spacing;
  if (!apart) return;
  s->points[n] = *sample;
  s->pointCount = static_cast<uint8_t>(n + 1);
  if (s->pointCount == kComboPoints) {
    evaluate_calibration_buffer(s);
    reset_collection(s);
  }
}

void evaluate_calibration_buffer(ComboState* s, ComboEstimateObserver observer, void* context) {
  build_tables(s);
  const float low = distance_low(s), high = distance_high(s);
  const RadiusBounds bounds = radius_bounds(s);
  const ComboSample* const pts = s->points;
  int16_t candidate[3] = {s->candidateCentre[0], s->candidateCentre[1], s->candidateCentre[2]};
  int16_t centre[3];
  bool first = true;
  for (int i = 0; i < kComboPoints; ++i) {
    if (i == 1 && stops_after_first_round(s)) break;
    for (int j = i + 1; j < kComboPoints; ++j) {
      for (int k = j + 1; k < kComboPoints; ++k) {
        // The quadruple's tests, in their order, each on the tables of a triple:
        //   plane (i, j, k) with point l, plane (i, j, l) with point k,
        //   plane (i, l, k) (the points i, k, l with base k) with point j,
        //   plane (j, k, l) with point i; the sphere from rows (i, j, k) and
        //   (j, k, l); the four radii.
        const int ijk = kTriple.third[k] + kTriple.second[j] + i;
        const Plane& plane_ijk = tables.plane[ijk];
        if (plane_ijk.root == INFINITY) continue;  // fails the first test for every l
        const int ij_ = kTriple.second[j] + i, ik_ = kTriple.second[k] + i, jk_ = kTriple.second[k] + j;
        for (int l = k + 1; l < kComboPoints; ++l) {
          const int third = kTriple.third[l];
          if (!distance_in_range(plane_ijk, plane_ijk.dotC, tables.point[l], low, high)) continue;
          const Plane& plane_ijl = tables.plane[third + ij_];
          if (!distance_in_range(plane_ijl, plane_ijl.dotC, tables.point[k], low, high)) continue;
          const Plane& plane_ikl = tables.plane[third + ik_];
          if (!distance_in_range(plane_ikl, plane_ikl.dotB, tables.point[j], low, high)) continue;
          const Plane& plane_jkl = tables.plane[third + jk_];
          if (!distance_in_range(plane_jkl, plane_jkl.dotC, tables.point[i], low, high)) continue;
          if (!solve_centre(tables.rows[ijk], tables.rows[third + jk_], centre)) continue;
          candidate[0] = centre[0];
          candidate[1] = centre[1];
          candidate[2] = centre[2];
          if (radius_out(pts[i], centre, bounds) || radius_out(pts[j], centre, bounds) ||
              radius_out(pts[k], centre, bounds) || radius_out(pts[l], centre, bounds)) {
            if (observer != nullptr) observer(context, centre, false);
            continue;
          }
          const int16_t cx = centre[0];
          s->estimateCount = static_cast<uint16_t>(s->estimateCount + 1);
          for (int a = 0; a < 3; ++a) s->centreSums[a] += centre[a];
          if (first) s->previousCentreX = cx;
          s->xStepSum += static_cast<uint32_t>(std::abs(cx - s->previousCentreX));
          s->previousCentreX = cx;
          first = false;
          if (observer != nullptr) observer(context, centre, true);
        }
      }
    }
  }
  for (int a = 0; a < 3; ++a) s->candidateCentre[a] = candidate[a];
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
  const Plane plane = plane_through(point(s, a), point(s, b), point(s, c));
  const float pd[3] = {static_cast<float>(point(s, d).mx), static_cast<float>(point(s, d).my),
                       static_cast<float>(point(s, d).mz)};
  return distance_in_range(plane, plane.dotC, pd, distance_low(s), distance_high(s));
}

bool sphere_centre(ComboState* s, int i, int j, int k, int l) {
  int16_t centre[3];
  if (!solve_centre(rows_of(point(s, i), point(s, j), point(s, k)), rows_of(point(s, j), point(s, k), point(s, l)),
                    centre)) {
    return false;
  }
  for (int a = 0; a < 3; ++a) s->candidateCentre[a] = centre[a];
  return true;
}

bool radius_bad(const ComboState* s, int i) { return radius_out(point(s, i), s->candidateCentre, radius_bounds(s)); }
