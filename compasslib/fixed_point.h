// Fixed-point arithmetic kit of the compass algorithm library.
//
// Integer conventions: int16_t and int32_t are two's complement; "truncated to
// int16" keeps the low 16 bits (trunc16); a right shift of a signed value is
// arithmetic (floors). Where a helper rounds, it adds half of the last unit
// before the shift (round half up). Sums and products that are meant to wrap are
// computed in unsigned arithmetic (wrap_add32, wrap_mul32) so that nothing
// relies on signed overflow.
//
// Formats: Q15 fraction (32767 stands for 1.0), angle unit 1/64 degree (a full
// turn is 23040), turn range 0..23039, signed range -11520..11519.
#pragma once

#include <cstdint>

// Low 16 bits of v read as a signed value.
constexpr int16_t trunc16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }
// 32-bit two's-complement sum, difference and product (wrap instead of overflow).
constexpr int32_t wrap_add32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
constexpr int32_t wrap_sub32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
constexpr int32_t wrap_mul32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
// Left shift of a signed 32-bit value as the bit pattern moves (no overflow UB).
constexpr int32_t shl32(int32_t v, int s) { return static_cast<int32_t>(static_cast<uint32_t>(v) << s); }

// Shift count that normalises x: for x > 0 into 16384..32767, for x < 0 into
// -32768..-16385; 15 for 0.
int16_t norm16(int16_t x);
// Shift count that normalises x: for x > 0 into 2^30..2^31-1, for x < 0 into
// -2^31..-2^30-1; 31 for 0.
int16_t norm32(int32_t x);
// Q15 quotient by 15-step restoring division; floor(num * 32768 / den) for
// 0 <= num < den, 32767 for num == den > 0.
int16_t fractional_divide(int16_t num, int16_t den);
// Q15 mantissa m and exponent e with num / den = m * 2^-(15 + e).
int16_t ratio_mantissa(int16_t num, int16_t den, int16_t* exp_out);
// |x| with -32768 giving 32767.
int16_t abs16(int16_t x);
// floor(sqrt(x)) truncated to int16 (negative for x >= 2^30); 0 for x < 0.
int16_t isqrt32(int32_t x);
// y ~ 2^30 / sqrt(x) with final shift count e in exp_out; 2^30 and 0 for x <= 0.
int32_t inv_sqrt32(int32_t x, int16_t* exp_out);
// Angle congruent to a modulo 23040: turn range (mode 0) or signed range (mode 1).
int16_t wrap_angle(int32_t a, int16_t mode);
// Q15 sine and cosine of an angle in 1/64 degree, within 2.5 of 32767 * sin.
int16_t sin_deg64(int16_t a);
int16_t cos_deg64(int16_t a);
// Angle 0..2880 of a Q15 tangent 0..32767.
int16_t atan_deg64(int16_t t);
// Direction of (x, y) counter-clockwise from +x in turn range; -1 for (0, 0).
int16_t atan2_deg64(int16_t x, int16_t y);

// Sine table: entry k = round(32767 * sin((k + 0.5) degrees)), k = 0..89.
extern const int16_t kSineTable[90];
// Tangent table: entry k = floor(32767 * tan((k + 0.5) degrees)), k = 0..44.
extern const int16_t kTangentTable[45];
// Inverse square root table: entry i = min(32767, round(32768 * sqrt(16 / (16 + i)))).
extern const int16_t kInvSqrtTable[49];
