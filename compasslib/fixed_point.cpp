// Fixed-point arithmetic kit of the compass algorithm library: normalisation,
// Q15 division, square roots and the angle helpers. See fixed_point.h for the
// formats and rounding of each helper.
#include "compasslib/fixed_point.h"

int16_t norm16(int16_t x) {
  if (x == 0) {
    return 15;
  }
  int32_t v = x;
  int16_t n = 0;
  if (v > 0) {
    while (v <= 16383) {  // doubling stays below 32768
      v *= 2;
      ++n;
    }
  } else {
    while (v >= -16384) {  // doubling stays at or above -32768
      v *= 2;
      ++n;
    }
  }
  return n;
}

int16_t norm32(int32_t x) {
  if (x == 0) {
    return 31;
  }
  int32_t v = x;
  int16_t n = 0;
  if (v > 0) {
    while (v <= 0x3FFFFFFF) {  // doubling stays at or below 2^31 - 2
      v *= 2;
      ++n;
    }
  } else {
    while (v >= -0x40000000) {  // doubling stays at or above -2^31
      v *= 2;
      ++n;
    }
  }
  return n;
}

int16_t fractional_divide(int16_t num, int16_t den) {
  int32_t q = 0;
  int32_t rem = num;
  for (int i = 0; i < 15; ++i) {
    q *= 2;  // at most 15 doublings plus increments: stays below 32768
    rem = shl32(rem, 1);
    if (rem >= den) {
      rem = wrap_sub32(rem, den);
      ++q;
    }
  }
  return trunc16(q);
}

int16_t ratio_mantissa(int16_t num, int16_t den, int16_t* exp_out) {
  const int16_t sa = norm16(num);
  const int16_t sb = norm16(den);
  int16_t a = trunc16(shl32(num, sa));
  const int16_t b = trunc16(shl32(den, sb));
  if (a > b) {
    a = static_cast<int16_t>(a >> 1);
    *exp_out = static_cast<int16_t>(sa - sb - 1);
  } else {
    *exp_out = static_cast<int16_t>(sa - sb);
  }
  return fractional_divide(a, b);
}

int16_t abs16(int16_t x) {
  if (x == -32768) {
    return 32767;
  }
  return static_cast<int16_t>(x < 0 ? -x : x);
}

int16_t isqrt32(int32_t x) {
  if (x < 0) {
    return 0;
  }
  uint32_t bits = static_cast<uint32_t>(x);
  uint32_t root = 0;
  uint32_t rem = 0;
  for (int i = 0; i < 16; ++i) {
    root <<= 1;
    rem = (rem << 2) | (bits >> 30);
    bits <<= 2;
    ++root;
    if (root <= rem) {
      rem -= root;
      ++root;
    } else {
      --root;
    }
  }
  return trunc16(static_cast<int32_t>(root >> 1));
}

int32_t inv_sqrt32(int32_t x, int16_t* exp_out) {
  if (x <= 0) {
    *exp_out = 0;
    return 0x40000000;
  }
  const int16_t n = norm32(x);
  int32_t v = shl32(x, n);  // 2^30..2^31-1
  const int32_t s = 30 - n;
  if ((s & 1) == 0) {
    v >>= 1;  // even power of two: mantissa 2^29..2^30-1
  }
  const int32_t e = (s >> 1) + 1;
  *exp_out = static_cast<int16_t>(e);
  const int32_t i = (v >> 25) - 16;    // 0..47
  const int32_t f = (v >> 10) & 0x7FFF;  // Q15 fraction between entries i and i + 1
  // T[i] * 2^15 < 2^30 and the table falls, so y stays within 0..2^30 and 2y fits.
  int32_t y = kInvSqrtTable[i] * 32768 - (kInvSqrtTable[i] - kInvSqrtTable[i + 1]) * f;
  y *= 2;
  return y >> e;
}

int16_t wrap_angle(int32_t a, int16_t mode) {
  // 23040 * 2^16 is the largest multiple of the turn in this ladder that fits
  // int32; one subtraction of it brings any int32 below 2 * 23040 * 2^16.
  if (a >= 0) {
    for (int k = 16; k >= 0; --k) {
      const int32_t chunk = kFullTurn << k;
      if (chunk <= a) {
        a -= chunk;
      }
    }
  } else {
    for (int k = 16; k >= 0; --k) {
      const int32_t chunk = kFullTurn << k;
      if (a < -chunk) {
        a += chunk;
      }
    }
    a += kFullTurn;  // -23040..-1 becomes 0..23039
  }
  if (mode == 1 && a > kHalfTurn - 1) {
    a -= kFullTurn;
  }
  return static_cast<int16_t>(a);
}

int16_t sin_deg64(int16_t a) {
  int32_t b = wrap_angle(a, 0);
  bool negative = false;
  if (b > kHalfTurn) {  // 180 degrees itself stays positive and gives +0
    negative = true;
    b -= kHalfTurn;
  }
  if (b > kQuarterTurn) {
    b = kHalfTurn - b;
  }
  // 0 <= b <= 5760; d is the nearest table degree, ties downward.
  const int32_t d = (b + 31) >> 6;
  int32_t s;
  if (d == 0) {
    // First half degree: straight line from 0 to entry 0 at 32 units.
    s = (kSineTable[0] * b) >> 5;
  } else if (d <= 89) {
    // Between the table points at 64d - 32 and 64d + 32.
    s = ((64 * d + 32 - b) * kSineTable[d - 1] + (b - 64 * d + 32) * kSineTable[d]) >> 6;
  } else {
    // Last half degree: from entry 89 at 5728 up to 32767 at 5760.
    s = ((64 * d - b) * kSineTable[89] + (b - 64 * d + 32) * kQ15One) >> 5;
  }
  return static_cast<int16_t>(negative ? -s : s);
}

int16_t cos_deg64(int16_t a) {
  if (a > kThreeQuarters - 1) {
    return sin_deg64(static_cast<int16_t>(a - kThreeQuarters));
  }
  return sin_deg64(static_cast<int16_t>(a + kQuarterTurn));
}

int16_t atan_deg64(int16_t t) {
  const int16_t* u = kTangentTable;
  if (t < u[0]) {
    // First half degree, 0..32 (fractional_divide gives 0 for negative t).
    return static_cast<int16_t>((fractional_divide(t, u[0]) + 512) >> 10);
  }
  if (t >= u[44]) {
    // 44.5 to 45 degrees; 567 = 32767 - 32200.
    return static_cast<int16_t>(((fractional_divide(static_cast<int16_t>(t - u[44]), 567) + 512) >> 10) + 2848);
  }
  int i = 1;
  while (t >= u[i]) {  // u[0] <= t < u[44]: stops at some i in 1..44
    ++i;
  }
  const int16_t part = fractional_divide(static_cast<int16_t>(t - u[i - 1]), static_cast<int16_t>(u[i] - u[i - 1]));
  return static_cast<int16_t>(64 * (i - 1) + 32 + ((part + 256) >> 9));
}

namespace {

// Q15 quotient p / r for 0 <= p <= r, r > 0 (the exponent is then >= 0).
int16_t q15_quotient(int16_t p, int16_t r) {
  int16_t e = 0;
  const int16_t m = ratio_mantissa(p, r, &e);
  return static_cast<int16_t>(m >> e);
}

int16_t arctan_of(int16_t p, int16_t r) { return atan_deg64(q15_quotient(p, r)); }

}  // namespace

int16_t atan2_deg64(int16_t x16, int16_t y16) {
  const int32_t x = x16 == -32768 ? -32767 : x16;
  const int32_t y = y16 == -32768 ? -32767 : y16;
  const auto s = [](int32_t v) { return static_cast<int16_t>(v); };  // |v| <= 32767 here
  int32_t r = -1;
  if (y > 0 && x >= y) {
    r = arctan_of(s(y), s(x));
  } else if (x >= 0 && x < y) {
    r = kQuarterTurn - arctan_of(s(x), s(y));
  } else if (x < 0 && -x <= y) {
    r = kQuarterTurn + arctan_of(s(-x), s(y));
  } else if (y >= 0 && -x > y) {
    r = kHalfTurn - arctan_of(s(y), s(-x));
  } else if (y < 0 && x <= y) {
    r = kHalfTurn + arctan_of(s(-y), s(-x));
  } else if (x <= 0 && x > y) {
    r = kThreeQuarters - arctan_of(s(-x), s(-y));
  } else if (x > 0 && -x >= y) {
    r = kThreeQuarters + arctan_of(s(x), s(-y));
  } else if (y <= 0 && -x < y) {
    r = kFullTurn - arctan_of(s(-y), s(x));
  }
  if (r == kFullTurn) {
    r = 0;
  }
  return static_cast<int16_t>(r);
}
