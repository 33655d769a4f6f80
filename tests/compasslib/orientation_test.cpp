// Orientation computation: worked values, failure bits, overflow guards, and
// random attitudes against the frame conventions stated in orientation.cpp
// (the attitude generator uses doubles, in this test only).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>

#include "compasslib/compass.h"
#include "compasslib/test_points.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int16_t kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
constexpr int16_t kUnset = 12345;  // marks an output the call must not write

struct Outputs {
  int16_t azimuth = kUnset, inclination = kUnset, field_length = kUnset, accel_length = kUnset;
  int16_t pitch = kUnset, roll = kUnset;
  int16_t matrix[9] = {kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset};
  int16_t mask = -1;
};

Outputs orient(Vec3s field, Vec3s accel, Vec3s reference = {0, 0, 0}, const int16_t* field_axes = kIdentity,
               const int16_t* accel_axes = kIdentity) {
  Outputs o;
  o.mask = compute_orientation(field, accel, reference, field_axes, accel_axes, &o.azimuth, &o.inclination,
                               &o.field_length, &o.accel_length, &o.pitch, &o.roll, o.matrix);
  return o;
}

// Difference of two angles (1/64 degree) folded into -11520..11519.
int angle_diff(double a, double b) {
  double d = std::fmod(a - b, 23040.0);
  if (d < -11520) d += 23040;
  if (d >= 11520) d -= 23040;
  return static_cast<int>(std::lround(d));
}

TEST(Orientation, WorkedFlatPhoneFacingNorth) {
  const Outputs o = orient({300, 0, -500}, {0, 0, -720});
  EXPECT_EQ(o.mask, 3);
  EXPECT_EQ(o.field_length, 583);
  EXPECT_EQ(o.accel_length, 720);
  const int16_t rows[9] = {16385, 0, 0, 0, 16385, 0, 0, 0, 16384};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(o.matrix[i], rows[i]) << "matrix entry " << i;
  EXPECT_EQ(o.azimuth, 0);
  EXPECT_EQ(o.pitch, 0);
  EXPECT_EQ(o.roll, 0);
  EXPECT_EQ(o.inclination, 3778);
}

TEST(Orientation, WorkedHeadingsAndPitch) {
  struct Case {
    Vec3s field, accel;
    int16_t azimuth, pitch, roll;
  };
  const Case cases[] = {
      {{300, 0, -500}, {0, 0, -720}, 0, 0, 0},
      {{0, 300, -500}, {0, 0, -720}, 5760, 0, 0},     // north to the left: facing east
      {{300, 0, -500}, {720, 0, 0}, 11520, 5760, 0},  // top edge straight down
  };
  for (const Case& c : cases) {
    const Outputs o = orient(c.field, c.accel);
    EXPECT_EQ(o.mask, 3) << c.field.y << "," << c.accel.x;
    EXPECT_EQ(o.azimuth, c.azimuth) << c.field.y << "," << c.accel.x;
    EXPECT_EQ(o.pitch, c.pitch) << c.field.y << "," << c.accel.x;
    EXPECT_EQ(o.roll, c.roll) << c.field.y << "," << c.accel.x;
  }
}

TEST(Orientation, UndefinedDirectionsClearTheirBits) {
  // Field along gravity: east and north are zero, the azimuth is not written.
  Outputs o = orient({0, 0, -600}, {0, 0, -720});
  EXPECT_EQ(o.mask, 2);
  EXPECT_EQ(o.azimuth, kUnset);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(o.matrix[i], 0) << i;
  EXPECT_EQ(o.inclination, 5760);

  // No gravity: every row zero, pitch -1, both bits cleared.
  o = orient({300, 0, -500}, {0, 0, 0});
  EXPECT_EQ(o.mask, 0);
  EXPECT_EQ(o.accel_length, 0);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(o.matrix[i], 0) << i;
  EXPECT_EQ(o.azimuth, kUnset);
  EXPECT_EQ(o.pitch, -1);
  EXPECT_EQ(o.roll, kUnset);
}

TEST(Orientation, InclinationOfPerpendicularParallelAndOpposite) {
  struct Case {
    Vec3s h, g;
    int16_t expected;
  };
  const Case cases[] = {
      {{2048, 0, 0}, {0, 0, 2048}, 0},        // perpendicular: d = 0
      {{0, 0, 2048}, {0, 0, 2048}, 5760},     // parallel
      {{0, 0, -2048}, {0, 0, 2048}, -5760},   // opposite
      {{1448, 0, 1448}, {0, 0, 2048}, 2880},  // 45 degrees apart
  };
  for (const Case& c : cases) {
    int16_t out = kUnset;
    vector_inclination(c.h, c.g, &out);
    EXPECT_NEAR(out, c.expected, 2) << c.h.x << "," << c.h.z;
  }
}

TEST(NormalizeVector, ScalesToLength2048) {
  // Exact outputs: each component is (v * f + 2^(r - 1)) >> r, so (3, 4, 0)
  // gives 1229 (1229.3) and 1638 (1638.9) only with the rounding term; without
  // it x would floor to 1228.
  struct Case {
    Vec3s in;
    int16_t result, length;
    Vec3s out;
  };
  const Case cases[] = {
      {{0, 0, 0}, 1, 0, {0, 0, 0}},
      {{0, 0, -720}, 1, 720, {0, 0, -2048}},
      {{3, 4, 0}, 1, 5, {1229, 1638, 0}},
      {{0, 0, 32767}, 1, 32767, {0, 0, 2048}},
      {{-32768, 0, 0}, 0, -32768, {-32768, 0, 0}},  // length 32768
  };
  for (const Case& c : cases) {
    Vec3s v = c.in;
    int16_t length = kUnset;
    EXPECT_EQ(normalize_vector(&v, &length), c.result) << c.in.x << "," << c.in.y << "," << c.in.z;
    EXPECT_EQ(length, c.length) << c.in.x << "," << c.in.y << "," << c.in.z;
    EXPECT_EQ(v.x, c.out.x) << c.in.x << "," << c.in.y << "," << c.in.z;
    EXPECT_EQ(v.y, c.out.y) << c.in.x << "," << c.in.y << "," << c.in.z;
    EXPECT_EQ(v.z, c.out.z) << c.in.x << "," << c.in.y << "," << c.in.z;
  }
}

TEST(NormalizeVector, EveryTooLongVectorFails) {
  // Lengths from 32768 up: the sum of squares reaches 2^31 from length 46341
  // on and must fail like the shorter too-long vectors, leaving the vector
  // unchanged and the length negative (the true length truncated to 16 bits).
  struct Case {
    Vec3s in;
    int16_t length;
  };
  const Case cases[] = {
      {{32767, 32767, 0}, static_cast<int16_t>(46339 - 65536)},      // sum just below 2^31
      {{-32768, -32768, 0}, static_cast<int16_t>(46340 - 65536)},    // sum exactly 2^31
      {{20000, 20000, 20000}, static_cast<int16_t>(34641 - 65536)},
      {{30000, 30000, 30000}, static_cast<int16_t>(51961 - 65536)},
      {{-32768, -32768, -32768}, static_cast<int16_t>(56755 - 65536)},
  };
  for (const Case& c : cases) {
    Vec3s v = c.in;
    int16_t length = kUnset;
    EXPECT_EQ(normalize_vector(&v, &length), 0) << c.in.x << "," << c.in.y << "," << c.in.z;
    EXPECT_EQ(length, c.length) << c.in.x << "," << c.in.y << "," << c.in.z;
    EXPECT_LT(length, 0);
    EXPECT_EQ(v.x, c.in.x);
    EXPECT_EQ(v.y, c.in.y);
    EXPECT_EQ(v.z, c.in.z);
  }
}

TEST(Orientation, OverlongFieldClearsAzimuthBit) {
  // A field component of 32767 on two axes, and a field far beyond that.
  const Vec3s fields[] = {{32767, 32767, 0}, {30000, 30000, 30000}, {-32768, -32768, -32768}};
  for (const Vec3s& f : fields) {
    const Outputs o = orient(f, {0, 0, -720});
    EXPECT_EQ(o.mask, 2) << f.x << "," << f.z;
    EXPECT_LT(o.field_length, 0) << f.x << "," << f.z;
    EXPECT_EQ(o.pitch, 0);
    EXPECT_EQ(o.roll, 0);
  }
}

TEST(Orientation, UnscaledFieldWithLongEastRowKeepsPitchAndRoll) {
  // The unscaled field (32767, 0, 32767) makes the east row's squared length
  // reach 2^30, so its normalisation shifts by zero bits (no rounding term).
  // Pitch and roll come from gravity alone and match a valid field.
  const Outputs bad = orient({32767, 0, 32767}, {720, 100, 720});
  const Outputs good = orient({300, 0, -500}, {720, 100, 720});
  EXPECT_EQ(good.mask, 3);
  EXPECT_EQ(bad.mask, 2);
  EXPECT_EQ(bad.pitch, good.pitch);
  EXPECT_EQ(bad.roll, good.roll);
  for (int i = 6; i < 9; ++i) EXPECT_EQ(bad.matrix[i], good.matrix[i]) << i;
}

TEST(Orientation, AxisMatricesRemapChipAxes) {
  // A chip mounted with x and y swapped and z reversed: feeding the chip's
  // view through the axis matrix gives the same result as the phone's view.
  const int16_t swap[9] = {0, 1, 0, 1, 0, 0, 0, 0, -1};
  const Vec3s phone_field{250, -180, -470}, phone_accel{120, -200, -680};
  const Vec3s chip_field{phone_field.y, phone_field.x, static_cast<int16_t>(-phone_field.z)};
  const Vec3s chip_accel{phone_accel.y, phone_accel.x, static_cast<int16_t>(-phone_accel.z)};
  const Outputs direct = orient(phone_field, phone_accel);
  const Outputs mapped = orient(chip_field, chip_accel, {0, 0, 0}, swap, swap);
  EXPECT_EQ(mapped.mask, 3);
  EXPECT_EQ(mapped.azimuth, direct.azimuth);
  EXPECT_EQ(mapped.pitch, direct.pitch);
  EXPECT_EQ(mapped.roll, direct.roll);
  EXPECT_EQ(mapped.inclination, direct.inclination);

  Vec3s v{3, -4, 5};
  apply_axes(&v, swap);
  EXPECT_EQ(v.x, -4);
  EXPECT_EQ(v.y, 3);
  EXPECT_EQ(v.z, -5);
}

TEST(Orientation, ReferenceAxisProjectsOnTheHorizontal) {
  // For a flat phone the projection of its top edge is the heading the
  // decomposition gives.
  for (int deg = 0; deg < 360; deg += 30) {
    const double a = deg * kPi / 180;
    // Flat phone, heading a clockwise: north lies at -a from the top edge,
    // i.e. toward the left edge (+y) for a positive heading.
    const Vec3s field{static_cast<int16_t>(std::lround(300 * std::cos(a))),
                      static_cast<int16_t>(std::lround(300 * std::sin(a))), -500};
    const Outputs decomposed = orient(field, {0, 0, -720});
    const Outputs projected = orient(field, {0, 0, -720}, {64, 0, 0});
    EXPECT_EQ(decomposed.mask, 3) << deg;
    EXPECT_EQ(projected.mask, 3) << deg;
    EXPECT_NEAR(angle_diff(decomposed.azimuth, deg * 64), 0, 16) << deg;
    EXPECT_NEAR(angle_diff(projected.azimuth, deg * 64), 0, 16) << deg;
  }
  // A reference along the vertical has no horizontal projection: -1 is stored.
  const Outputs vertical = orient({300, 0, -500}, {0, 0, -720}, {0, 0, 64});
  EXPECT_EQ(vertical.mask, 2);
  EXPECT_EQ(vertical.azimuth, -1);
}

// ---------------------------------------------------------------- random attitudes

using test_points::Mat;
using test_points::mul;
using Vec = std::array<double, 3>;

Vec mul(const Mat& m, const Vec& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}
Vec mul_transposed(const Mat& m, const Vec& v) {
  return {m[0][0] * v[0] + m[1][0] * v[1] + m[2][0] * v[2], m[0][1] * v[0] + m[1][1] * v[1] + m[2][1] * v[2],
          m[0][2] * v[0] + m[1][2] * v[1] + m[2][2] * v[2]};
}
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Rotation by angle t about the unit axis u (Rodrigues).
Mat rotation(const Vec& u, double t) {
  const double c = std::cos(t), s = std::sin(t), k = 1 - c;
  return Mat{{{c + u[0] * u[0] * k, u[0] * u[1] * k - u[2] * s, u[0] * u[2] * k + u[1] * s},
              {u[1] * u[0] * k + u[2] * s, c + u[1] * u[1] * k, u[1] * u[2] * k - u[0] * s},
              {u[2] * u[0] * k - u[1] * s, u[2] * u[1] * k + u[0] * s, c + u[2] * u[2] * k}}};
}

TEST(Orientation, RandomAttitudesGiveTheirAngles) {
  // Attitude (azimuth, pitch, roll) -> gravity and field in the phone frame:
  // gravity = (sin pitch, -sin roll, -sign(cos pitch) * rest), the smallest
  // rotation S taking gravity to straight down, R = Rz_up(-azimuth) * S
  // (phone to world; world = north, west, up), field = R^T * (H, 0, -V).
  std::mt19937 rng(20240611);
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (static_cast<double>(rng()) / 4294967296.0); };
  const double field_magnitude = 600, inclination = 60 * kPi / 180;
  const Vec world_field{field_magnitude * std::cos(inclination), 0, -field_magnitude * std::sin(inclination)};
  const Vec down{0, 0, -1};
  int checked = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    const double azimuth = uniform(0, 2 * kPi);
    const double pitch = uniform(-kPi, kPi);
    const double sin_roll = uniform(-1, 1) * std::abs(std::cos(pitch));
    const double roll = std::asin(sin_roll);
    const double gz2 = 1 - std::sin(pitch) * std::sin(pitch) - sin_roll * sin_roll;
    const double gz = -(std::cos(pitch) >= 0 ? 1 : -1) * std::sqrt(gz2 > 0 ? gz2 : 0);
    const Vec g{std::sin(pitch), -sin_roll, gz};

    // Near screen-down the levelling rotation is undefined, and close to it
    // the heading is ill-conditioned: a direction error of gravity turns the
    // levelling axis by that error over the distance from screen-down. With
    // gravity rounded to 720 per g and scaled to 2048, the azimuth error
    // passes one degree within about 8 degrees of screen-down.
    if (dot(g, down) < -std::cos(10 * kPi / 180)) continue;
    // Screen edge-on (gravity_z rounds to 0 or +-1): the rounding loses the
    // sign of gravity_z, which tells a top edge tilted past vertical (pitch
    // p beyond 90 degrees) from one short of it (180 - p).
    if (std::abs(720 * g[2]) < 1.5) continue;
    Mat s{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    const Vec axis = cross(g, down);
    const double axis_len = std::sqrt(dot(axis, axis));
    if (axis_len > 1e-12) {
      s = rotation({axis[0] / axis_len, axis[1] / axis_len, axis[2] / axis_len},
                   std::atan2(axis_len, dot(g, down)));
    }
    const Mat r = mul(rotation({0, 0, 1}, -azimuth), s);
    const Vec h = mul_transposed(r, world_field);
    // Gravity within a degree of the field direction: no heading.
    if (std::abs(dot(h, g)) / field_magnitude > std::cos(kPi / 180)) continue;
    // Sanity of the generator: R takes gravity to straight down.
    const Vec rg = mul(r, g);
    ASSERT_NEAR(rg[2], -1, 1e-9);

    const Vec3s field{static_cast<int16_t>(std::lround(h[0])), static_cast<int16_t>(std::lround(h[1])),
                      static_cast<int16_t>(std::lround(h[2]))};
    const Vec3s accel{static_cast<int16_t>(std::lround(720 * g[0])), static_cast<int16_t>(std::lround(720 * g[1])),
                      static_cast<int16_t>(std::lround(720 * g[2]))};
    const Outputs o = orient(field, accel);
    const double to_units = 23040 / (2 * kPi);
    ASSERT_EQ(o.mask, 3) << "trial " << trial;
    ASSERT_GE(o.azimuth, 0);
    ASSERT_LT(o.azimuth, 23040);
    ASSERT_GE(o.pitch, -11520);
    ASSERT_LT(o.pitch, 11520);
    ASSERT_GE(o.roll, -5760);
    ASSERT_LE(o.roll, 5760);
    EXPECT_LE(std::abs(angle_diff(o.azimuth, azimuth * to_units)), 64)
        << "trial " << trial << " azimuth " << azimuth * 180 / kPi << " pitch " << pitch * 180 / kPi << " roll "
        << roll * 180 / kPi << " got " << o.azimuth / 64.0;
    EXPECT_LE(std::abs(angle_diff(o.pitch, pitch * to_units)), 64)
        << "trial " << trial << " pitch " << pitch * 180 / kPi << " got " << o.pitch / 64.0;
    EXPECT_LE(std::abs(angle_diff(o.roll, roll * to_units)), 64)
        << "trial " << trial << " roll " << roll * 180 / kPi << " got " << o.roll / 64.0;
    EXPECT_LE(std::abs(o.inclination - 60 * 64), 64) << "trial " << trial;
    ++checked;
  }
  EXPECT_GT(checked, 3000);  // the skips leave most attitudes in
}

}  // namespace
