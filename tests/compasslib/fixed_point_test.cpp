// Fixed-point helpers: worked values, the constant tables against their
// formulas, and the approximating helpers against double-precision references
// (doubles appear in this test only).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "compasslib/fixed_point.h"

namespace {

// Tests the fixed-point helpers in layers: the constant tables are rebuilt from their formulas,
// the functions are checked on worked edge values, and sweeps or seeded random samples compare
// them with references in doubles or 64-bit integers. Sines, tangents and ratios are Q15 values
// with 32767 standing for 1. Angles are in 1/64 degree, so 5760 is a right angle and 23040 a full
// turn.
constexpr double kPi = 3.14159265358979323846;
double radians(double deg) { return deg * kPi / 180.0; }

// ---------------------------------------------------------------- constant tables

TEST(FixedPointTables, SineTableMatchesItsFormula) {
  // entry k = round(32767 * sin((k + 0.5) degrees))
  for (int k = 0; k < 90; ++k) {
    // Entries sit at the middle of each degree. The first is 32767 * sin(0.5 degrees) = 285.95,
    // rounded to 286.
    const auto expected = static_cast<int16_t>(std::lround(32767.0 * std::sin(radians(k + 0.5))));
    EXPECT_EQ(kSineTable[k], expected) << "k = " << k;
  }
  // First and last entries as the library's documentation lists them.
  EXPECT_EQ(kSineTable[0], 286);
  EXPECT_EQ(kSineTable[1], 858);
  EXPECT_EQ(kSineTable[2], 1429);
  EXPECT_EQ(kSineTable[3], 2000);
  EXPECT_EQ(kSineTable[87], 32736);
  EXPECT_EQ(kSineTable[88], 32756);
  EXPECT_EQ(kSineTable[89], 32766);
}

TEST(FixedPointTables, TangentTableMatchesItsFormula) {
  // entry k = floor(32767 * tan((k + 0.5) degrees))
  for (int k = 0; k < 45; ++k) {
    // Floored, unlike the sine table: the first entry is also 285.95 but is stored as 285. The
    // last angle is 44.5 degrees, whose tangent is below 1, so all entries fit in 16 bits.
    const auto expected = static_cast<int16_t>(std::floor(32767.0 * std::tan(radians(k + 0.5))));
    EXPECT_EQ(kTangentTable[k], expected) << "k = " << k;
  }
  // These literals do not go through the formula, so a mistake shared by the table and the loop
  // above would still show.
  EXPECT_EQ(kTangentTable[0], 285);
  EXPECT_EQ(kTangentTable[1], 858);
  EXPECT_EQ(kTangentTable[2], 1430);
  EXPECT_EQ(kTangentTable[3], 2004);
  EXPECT_EQ(kTangentTable[42], 30025);
  EXPECT_EQ(kTangentTable[43], 31094);
  EXPECT_EQ(kTangentTable[44], 32200);
}

TEST(FixedPointTables, InverseSquareRootTableMatchesItsFormula) {
  // entry i = min(32767, round(32768 * sqrt(16 / (16 + i))))
  for (int i = 0; i < 49; ++i) {
    // Entry 0 comes to 32768, one more than 16 bits can hold, hence the limit of 32767. The index
    // counts sixteenths from 1 up to 4, so the last entry is 32768 / 2 = 16384.
    const long v = std::lround(32768.0 * std::sqrt(16.0 / (16.0 + i)));
    EXPECT_EQ(kInvSqrtTable[i], static_cast<int16_t>(v < 32767 ? v : 32767)) << "i = " << i;
  }
  const int16_t head[] = {32767, 31790, 30894, 30070};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(kInvSqrtTable[i], head[i]);
  }
  EXPECT_EQ(kInvSqrtTable[46], 16646);
  EXPECT_EQ(kInvSqrtTable[47], 16514);
  EXPECT_EQ(kInvSqrtTable[48], 16384);
}

// ---------------------------------------------------------------- worked values

struct Unary16Case {
  // Held in 32 bits so that the norm32 cases fit too. Tests of the 16-bit helpers narrow it at the
  // call.
  int32_t input;
  int32_t expected;
  const char* note;
};

// The count is the number of doublings that still fit in 16 bits. 800 doubled five times is 25600,
// and a sixth would overflow. The two signs differ at the edge: 16384 is already normalised, while
// -16384 can double once more to -32768.
TEST(FixedPointWorked, Norm16) {
  const Unary16Case cases[] = {
      {0, 15, "zero gives 15"},
      {-1, 15, "-1 doubles 15 times down to -32768"},
      {-16384, 1, "one doubling reaches -32768"},
      {-16385, 0, "already normalised"},
      {-32768, 0, "already normalised"},
      {1, 14, "1 << 14 = 16384"},
      {16383, 1, "one below the normalised range"},
      {16384, 0, "lowest normalised positive"},
      {32767, 0, "largest value"},
      {800, 5, "800 << 5 = 25600"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(norm16(static_cast<int16_t>(c.input)), c.expected) << c.input << ": " << c.note;
  }
}

// The same rule in 32 bits: -2^30 doubles once to reach -2^31, whereas +2^30 cannot double at all.
TEST(FixedPointWorked, Norm32) {
  const Unary16Case cases[] = {
      {0, 31, "zero gives 31"},
      {-1, 31, "-1 doubles 31 times down to -2^31"},
      {1, 30, "1 << 30"},
      {0x3FFFFFFF, 1, "one below 2^30"},
      {0x40000000, 0, "2^30"},
      {std::numeric_limits<int32_t>::max(), 0, "largest value"},
      {-0x40000000, 1, "-2^30 doubles once"},
      {-0x40000001, 0, "already normalised"},
      {std::numeric_limits<int32_t>::min(), 0, "smallest value"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(norm32(c.input), c.expected) << c.input << ": " << c.note;
  }
}

TEST(FixedPointWorked, NormalisationCountsBringEveryValueIntoRange) {
  for (int32_t x = -32768; x <= 32767; ++x) {
    // No shift brings zero into range. Its count of 15 is a convention, checked in the worked
    // values.
    if (x == 0) continue;
    const int16_t n = norm16(static_cast<int16_t>(x));
    // A multiplication rather than a shift, because shifting a negative value left is undefined
    // before C++20. The product stays within 16 bits if the count is right.
    const int32_t v = x * (1 << n);
    if (x > 0) {
      EXPECT_TRUE(v >= 16384 && v <= 32767) << x;
    } else {
      EXPECT_TRUE(v >= -32768 && v <= -16385) << x;
    }
    // The 32-bit count of the same value is 16 more.
    EXPECT_EQ(norm32(x), n + 16) << x;
  }
}

// The result is num / den in Q15, rounded down: 32768 / 3 = 10922.67 gives 10922. Equal operands
// would give 32768, which does not fit, so they saturate.
TEST(FixedPointWorked, FractionalDivide) {
  struct Case {
    int16_t num, den, expected;
    const char* note;
  };
  const Case cases[] = {
      {5, 5, 32767, "num == den saturates at 32767"},
      {0, 7, 0, "zero numerator"},
      {1, 3, 10922, "1/3 = floor(32768 / 3)"},
      {1, 2, 16384, "1/2"},
      {1, 16, 2048, "1/16"},
      {32766, 32767, 32766, "floor(32766 * 32768 / 32767)"},
      {284, 285, 32653, "floor(284 * 32768 / 285)"},
      {-5, 7, 0, "negative numerator gives 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fractional_divide(c.num, c.den), c.expected) << c.num << "/" << c.den << ": " << c.note;
  }
}

TEST(FixedPointWorked, FractionalDivideFloorsTheQ15Quotient) {
  // floor(num * 32768 / den) for 0 <= num < den, over every den with a spread of numerators.
  for (int32_t den = 1; den <= 32767; ++den) {
    // Covers zero, the smallest step, two middle values and the numerator just below the
    // denominator, where the quotient comes closest to 1.
    const int32_t nums[] = {0, 1, den / 3, den / 2, den - 1};
    for (int32_t num : nums) {
      // Small denominators make some of these reach den, as 1 does for den = 1. There the result
      // saturates instead of following the floor formula.
      if (num >= den) continue;
      const int64_t expected = (static_cast<int64_t>(num) * 32768) / den;
      ASSERT_EQ(fractional_divide(static_cast<int16_t>(num), static_cast<int16_t>(den)), expected)
          << num << "/" << den;
    }
  }
}

// The quotient is m * 2^-(15 + e). For 800 / 784 both operands shift by 5, to 25600 and 25088. The
// numerator is the larger, so it is halved to 12800 and e drops from 0 to -1, which gives 12800 *
// 32768 / 25088 = 16718.
TEST(FixedPointWorked, RatioMantissa) {
  struct Case {
    int16_t num, den, m, e;
    const char* note;
  };
  const Case cases[] = {
      {800, 50, 32767, -4, "16 = 32767 * 2^-11"},
      {800, 2048, 25600, 1, "0.390625 = 25600 * 2^-16"},
      {800, 800, 32767, 0, "equal operands"},
      {800, 784, 16718, -1, "numerator halved after normalisation"},
      {0, 100, 0, 7, "zero numerator: norm16(0) - norm16(100) = 15 - 8"},
  };
  for (const auto& c : cases) {
    // No case expects 99, so a call that fails to write the exponent cannot pass by chance.
    int16_t e = 99;
    EXPECT_EQ(ratio_mantissa(c.num, c.den, &e), c.m) << c.num << "/" << c.den << ": " << c.note;
    EXPECT_EQ(e, c.e) << c.num << "/" << c.den << ": " << c.note;
  }
}

TEST(FixedPointWorked, RatioMantissaRepresentsTheQuotient) {
  // m * 2^-(15 + e) is num / den with less than two mantissa units of error,
  // and the mantissa is normalised (at least 16383) for positive operands.
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> dist(1, 32767);
  for (int i = 0; i < 20000; ++i) {
    const auto num = static_cast<int16_t>(dist(rng));
    const auto den = static_cast<int16_t>(dist(rng));
    int16_t e = 0;
    const int16_t m = ratio_mantissa(num, den, &e);
    // Scaling the true quotient by 2^(15 + e) puts it in mantissa units, so the tolerance means
    // the same for large and small quotients.
    const double exact = static_cast<double>(num) / den * std::ldexp(1.0, 15 + e);
    ASSERT_LT(std::fabs(m - exact), 2.0) << num << "/" << den;
    ASSERT_GE(m, 16383) << num << "/" << den;
  }
}

// The magnitude of -32768 does not fit in 16 bits, so it shares the result 32767 with -32767.
TEST(FixedPointWorked, Abs16) {
  const Unary16Case cases[] = {
      {-32768, 32767, "saturates"}, {-32767, 32767, ""}, {-1, 1, ""}, {0, 0, ""}, {32767, 32767, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(abs16(static_cast<int16_t>(c.input)), c.expected) << c.input;
  }
}

// The result approximates 2^30 / sqrt(x), and e is the final right shift. For x = 1, table entry 0
// is 32767; 32767 * 65536 shifted right by 1 is 1073709056. For x = 4 the shift is 2, which halves
// it. Zero and negative inputs give e = 0, a value positive inputs do not produce.
TEST(FixedPointWorked, InverseSquareRoot) {
  struct Case {
    int32_t x;
    int32_t y;
    int16_t e;
    const char* note;
  };
  const Case cases[] = {
      {0, 0x40000000, 0, "zero: 2^30 and 0"},
      {-7, 0x40000000, 0, "negative: 2^30 and 0"},
      {1, 1073709056, 1, "entry 0 doubled, shifted by 1"},
      {4, 536854528, 2, "half of the value for 1"},
  };
  for (const auto& c : cases) {
    int16_t e = 99;
    EXPECT_EQ(inv_sqrt32(c.x, &e), c.y) << c.x << ": " << c.note;
    EXPECT_EQ(e, c.e) << c.x << ": " << c.note;
  }
}

TEST(FixedPointWorked, InverseSquareRootStaysWithinItsRelativeError) {
  std::vector<int32_t> xs;
  // Powers of two and the values just below them are where the normalisation changes. Stopping at
  // k = 30 keeps both 1 << k and p + p / 3 = 1431655765 inside 32 bits.
  for (int k = 0; k < 31; ++k) {
    const int32_t p = 1 << k;
    xs.push_back(p);
    xs.push_back(p + p / 3);
    // For p = 1 the value below would be 0, which has its own fixed result and no finite
    // reference, so 1 is used again.
    xs.push_back(p - 1 > 0 ? p - 1 : 1);
  }
  xs.push_back(std::numeric_limits<int32_t>::max());
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> dist(1, std::numeric_limits<int32_t>::max());
  for (int i = 0; i < 5000; ++i) xs.push_back(dist(rng));
  for (int32_t x = 1; x < 5000; ++x) xs.push_back(x);
  for (int32_t x : xs) {
    int16_t e = 0;
    const int32_t y = inv_sqrt32(x, &e);
    // 1073741824 is 2^30, the scale of the result.
    const double exact = 1073741824.0 / std::sqrt(static_cast<double>(x));
    // Relative error below 4e-4, plus the one unit the final shift may floor away.
    ASSERT_LE(std::fabs(y - exact), 4e-4 * exact + 1.0) << x;
    ASSERT_TRUE(e >= 1 && e <= 16) << x;
  }
}

// ---------------------------------------------------------------- square root

int32_t exact_isqrt(int64_t x) {
  // The double root is only a first estimate. The two loops then move it until r * r <= x < (r +
  // 1) * (r + 1). This needs 64 bits: for the largest int32 the second square is 46341^2 =
  // 2147488281, which is above 2^31.
  auto r = static_cast<int64_t>(std::sqrt(static_cast<double>(x)));
  while (r * r > x) --r;
  while ((r + 1) * (r + 1) <= x) ++r;
  return static_cast<int32_t>(r);
}

// Negative inputs are expected to give 0. The true root goes through trunc16 because isqrt32
// returns only 16 bits, so a root of 32768 is expected as -32768.
void expect_isqrt(int32_t x) {
  const int32_t expected = x < 0 ? 0 : exact_isqrt(x);
  ASSERT_EQ(isqrt32(x), trunc16(expected)) << "x = " << x;
}

TEST(FixedPointSqrt, ExactOnBoundaries) {
  for (int32_t k = 0; k <= 46340; ++k) {  // 46340^2 is the largest square below 2^31
    expect_isqrt(k * k);
    // The root changes between k * k - 1 and k * k, so an estimate that is off by one shows up
    // here. k = 0 is left out because it would test -1 rather than a boundary.
    if (k > 0) expect_isqrt(k * k - 1);
  }
  const int32_t specials[] = {0, 1, 2, 3, (1 << 30) - 1, 1 << 30, std::numeric_limits<int32_t>::max(),
                              -1, -5, std::numeric_limits<int32_t>::min()};
  for (int32_t x : specials) expect_isqrt(x);
  // Roots of 32768 and more come back negative after the 16-bit truncation.
  EXPECT_EQ(isqrt32((1 << 30) - 1), 32767);
  EXPECT_LT(isqrt32(1 << 30), 0);
  EXPECT_EQ(isqrt32(1 << 30), -32768);
  EXPECT_EQ(isqrt32(-5), 0);
}

TEST(FixedPointSqrt, ExactOnRandomSample) {
  std::mt19937 rng(12345);
  // The full signed range makes about half of the samples negative, so the zero result is tested
  // along with the roots.
  std::uniform_int_distribution<int32_t> dist(std::numeric_limits<int32_t>::min(),
                                              std::numeric_limits<int32_t>::max());
  for (int i = 0; i < 100000; ++i) expect_isqrt(dist(rng));
}

// ---------------------------------------------------------------- angles

TEST(FixedPointAngles, WrapAngleWorked) {
  struct Case {
    int32_t a;
    int16_t mode;
    int16_t expected;
    const char* note;
  };
  // Mode 0 wraps to 0..23039 and mode 1 to -11520..11519. The expected value for the smallest
  // input is built from the positive 2^31, because % in C++ keeps the sign of the dividend: 2^31
  // leaves 17408, and 23040 - 17408 = 5632.
  const Case cases[] = {
      {-1, 0, 23039, "just below zero"},
      {-23040, 0, 0, "minus one turn"},
      {-23041, 0, 23039, ""},
      {23040, 0, 0, "one turn"},
      {23039, 0, 23039, ""},
      {11520, 1, -11520, "half turn goes to the bottom of the signed range"},
      {11519, 1, 11519, "top of the signed range"},
      {-11520, 1, -11520, ""},
      {-11521, 1, 11519, ""},
      {23040 * 65536, 0, 0, "the largest ladder step itself"},
      {23040 * 65536 + 5, 0, 5, "beyond 23040 * 2^16"},
      {23040 * 65536 + 23039, 1, -1, ""},
      {std::numeric_limits<int32_t>::max(), 0, static_cast<int16_t>(2147483647 % 23040), ""},
      {std::numeric_limits<int32_t>::min(), 0,
       static_cast<int16_t>(23040 - (2147483648LL % 23040)), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wrap_angle(c.a, c.mode), c.expected) << c.a << " mode " << c.mode << ": " << c.note;
  }
}

void expect_wrapped(int32_t a) {
  // Widened so that subtracting the wrapped angle from an input near the int32 minimum cannot
  // overflow.
  const int64_t wide = a;
  const int16_t turn = wrap_angle(a, 0);
  const int16_t sgn = wrap_angle(a, 1);
  ASSERT_TRUE(turn >= 0 && turn <= 23039) << a;
  ASSERT_TRUE(sgn >= -11520 && sgn <= 11519) << a;
  // The result must differ from the input by whole turns. Adding 23040 and reducing again turns a
  // negative remainder into its positive equal before the comparison with 0.
  ASSERT_EQ(((wide - turn) % 23040 + 23040) % 23040, 0) << a;
  ASSERT_EQ(((wide - sgn) % 23040 + 23040) % 23040, 0) << a;
}

TEST(FixedPointAngles, WrapAngleCoversTheWholeInt32Range) {
  constexpr int64_t kStride = 65521;  // prime, so the stride meets every residue class
  // The counter is 64 bits wide because the last addition steps past the int32 maximum, which
  // would overflow a 32-bit counter.
  for (int64_t a = std::numeric_limits<int32_t>::min(); a <= std::numeric_limits<int32_t>::max(); a += kStride) {
    expect_wrapped(static_cast<int32_t>(a));
  }
  for (int32_t k = -3; k <= 3; ++k) {
    for (int32_t d = -2; d <= 2; ++d) {
      // Probes two units either side of whole turns, half turns and the largest ladder step. k % 2
      // is -1, 0 or 1 here, which keeps the last value near +/-1509949440 and so within 32 bits.
      const int64_t around[] = {k * 23040LL + d, k * 11520LL + d, (23040LL << 16) * (k % 2) + d};
      for (int64_t a : around) expect_wrapped(static_cast<int32_t>(a));
    }
  }
  const int32_t edges[] = {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min() + 1,
                           std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max() - 1};
  for (int32_t a : edges) expect_wrapped(a);
}

// The sine table has entries only at half degrees, so the exact 0 and +/-32767 at multiples of 90
// degrees cannot be read straight from it and are checked on their own.
TEST(FixedPointAngles, SineAndCosineWorked) {
  struct Case {
    int16_t a, sine, cosine;
    const char* note;
  };
  const Case cases[] = {
      {0, 0, 32767, "zero"},
      {32, 286, 32766, "half a degree is the first table entry"},
      {5760, 32767, 0, "90 degrees"},
      {11520, 0, -32767, "180 degrees gives +0"},
      {17280, -32767, 0, "270 degrees"},
      {-5760, -32767, 0, "-90 degrees"},
      {23040, 0, 32767, "a full turn"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sin_deg64(c.a), c.sine) << c.a << ": " << c.note;
    EXPECT_EQ(cos_deg64(c.a), c.cosine) << c.a << ": " << c.note;
  }
}

// The tolerance of 2.5 is on the scale of 32767, or about 0.00008 of full amplitude.
TEST(FixedPointAngles, SineAndCosineAreCloseForEveryAngle) {
  for (int32_t a = 0; a < 23040; ++a) {
    const double rad = radians(a / 64.0);
    const auto a16 = static_cast<int16_t>(a);
    ASSERT_LE(std::fabs(sin_deg64(a16) - 32767.0 * std::sin(rad)), 2.5) << "a = " << a;
    ASSERT_LE(std::fabs(cos_deg64(a16) - 32767.0 * std::cos(rad)), 2.5) << "a = " << a;
  }
}

TEST(FixedPointAngles, SineAndCosineDependOnlyOnTheAngleModuloATurn) {
  for (int32_t a = -32768; a <= 32767; ++a) {
    const auto a16 = static_cast<int16_t>(a);
    // Reduced with plain % instead of wrap_angle, so an error in that function cannot cancel out
    // on both sides of the comparison.
    const auto reduced = static_cast<int16_t>(((a % 23040) + 23040) % 23040);
    ASSERT_EQ(sin_deg64(a16), sin_deg64(reduced)) << a;
    ASSERT_EQ(cos_deg64(a16), cos_deg64(reduced)) << a;
  }
}

// The input is a Q15 tangent, so the results run only from 0 to 45 degrees, that is 2880 units.
// Larger angles are left to atan2_deg64.
TEST(FixedPointAngles, ArctangentOfARatioWorked) {
  const Unary16Case cases[] = {
      {0, 0, "zero"},
      {-100, 0, "negative tangents give 0"},
      {284, 32, "just below the first table entry"},
      {285, 32, "the first table entry: half a degree"},
      {32199, 2848, "just below the last table entry"},
      {32200, 2848, "the last table entry: 44.5 degrees"},
      {32767, 2880, "45 degrees"},
      {16384, 1700, "atan(0.5) = 26.565 degrees = 1700.2 units"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(atan_deg64(static_cast<int16_t>(c.input)), c.expected) << c.input << ": " << c.note;
  }
}

TEST(FixedPointAngles, ArctangentOfARatioIsCloseAndMonotonic) {
  int16_t previous = 0;
  for (int32_t t = 0; t <= 32767; ++t) {
    const int16_t angle = atan_deg64(static_cast<int16_t>(t));
    const double exact = std::atan(t / 32767.0) * 180.0 / kPi * 64.0;
    ASSERT_LE(std::fabs(angle - exact), 1.0) << "t = " << t;
    // Checked at each step of the input, so the angle may not fall back where one table interval
    // passes into the next.
    ASSERT_GE(angle, previous) << "t = " << t;
    previous = angle;
  }
}

// Takes x before y. Failure is -1, which lies outside the valid 0..23039. In the last case the
// angle below the x axis rounds to 0, and 23040 - 0 has to wrap to 0 rather than come back as a
// full turn.
TEST(FixedPointAngles, FourQuadrantArctangentWorked) {
  struct Case {
    int16_t x, y, expected;
    const char* note;
  };
  const Case cases[] = {
      {0, 0, -1, "zero vector fails"},
      {1, 0, 0, "+x"},
      {0, 1, 5760, "+y"},
      {-1, 0, 11520, "-x"},
      {0, -1, 17280, "-y"},
      {5, 5, 2880, "45 degrees"},
      {-32768, 0, 11520, "-32768 read as -32767"},
      {-32768, -32768, 14400, "225 degrees"},
      {1, -1, 20160, "315 degrees"},
      {32767, -1, 0, "a hair below +x: 23040 - 0 wraps to 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(atan2_deg64(c.x, c.y), c.expected) << "(" << c.x << ", " << c.y << "): " << c.note;
  }
}

void expect_atan2_close(int32_t x, int32_t y) {
  const int16_t got = atan2_deg64(static_cast<int16_t>(x), static_cast<int16_t>(y));
  if (x == 0 && y == 0) {
    ASSERT_EQ(got, -1);
    return;
  }
  ASSERT_TRUE(got >= 0 && got <= 23039) << "(" << x << ", " << y << ") gave " << got;
  // The standard function takes y first and returns -180 to 180 degrees, while the result under
  // test runs from 0 to just below 360.
  double exact = std::atan2(static_cast<double>(y), static_cast<double>(x)) * 180.0 / kPi * 64.0;
  // Can be a whole turn off before the reduction below: 17280 against -5760 differs by 23040. The
  // two extra turns added there keep the operand of fmod positive, since fmod keeps its sign.
  double diff = got - exact;
  // Compare on the circle: 23039.6 and 0 are 0.4 apart.
  diff = std::fmod(diff + 11520.0 + 23040.0 * 2, 23040.0) - 11520.0;
  ASSERT_LE(std::fabs(diff), 1.0) << "(" << x << ", " << y << ") gave " << got << ", exact " << exact;
}

TEST(FixedPointAngles, FourQuadrantArctangentIsCloseOnADenseGrid) {
  std::vector<int32_t> coords;
  for (int32_t v = -32768; v <= 32767; v += 131) coords.push_back(v);
  // The stride of 131 ends at 32732, so the upper limit has to be added by hand.
  coords.push_back(32767);
  // Small operands give the coarsest ratios. This range also contains 0, which brings in the axes
  // and the zero vector.
  for (int32_t v = -24; v <= 24; ++v) coords.push_back(v);
  for (int32_t x : coords) {
    for (int32_t y : coords) {
      expect_atan2_close(x, y);
    }
  }
}

}  // namespace
