// Fixed-point arithmetic kit of the compass algorithm library.
//
// Integer conventions: int16_t and int32_t are two's complement; "truncated to
// int16" keeps the low 16 bits (trunc16); a right shift of a signed value is
// arithmetic (floors). Where a helper rounds, it adds half of the last unit
// before the shift (round half up); nothing rounds toward zero. Sums and
// products that are meant to wrap are computed in unsigned arithmetic
// (wrap_add32, wrap_mul32) so that nothing relies on signed overflow.
//
// Formats: Q15 fraction (v stands for v / 32768; 32767 stands for 1.0), angle
// unit 1/64 degree (a full turn is 23040, a half turn 11520, a quarter turn
// 5760), turn range 0..23039, signed range -11520..11519.
//
// Every helper is a pure function of its arguments and of the constant tables
// below: no state, no allocation, no failure other than the results stated.
#pragma once

#include <cstdint>

// Low 16 bits of v read as a signed value.
constexpr int16_t trunc16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }
// 32-bit two's-complement sum, difference and product (wrap instead of overflow).
constexpr int32_t wrap_add32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
constexpr int32_t wrap_sub32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
constexpr int32_t wrap_mul32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
// Left shift of a signed 32-bit value as the bit pattern moves (no overflow UB).
// s must lie in 0..31.
constexpr int32_t shl32(int32_t v, int s) { return static_cast<int32_t>(static_cast<uint32_t>(v) << s); }

// Angle-unit constants (1/64 degree).
inline constexpr int32_t kFullTurn = 23040;     // 360 degrees
inline constexpr int32_t kHalfTurn = 11520;     // 180 degrees
inline constexpr int32_t kQuarterTurn = 5760;   // 90 degrees
inline constexpr int32_t kThreeQuarters = 17280;  // 270 degrees
inline constexpr int16_t kQ15One = 32767;       // Q15 stand-in for 1.0

// ---------------------------------------------------------------- constant tables
// Sine table, Q15: entry k = round(32767 * sin((k + 0.5) degrees)), k = 0..89.
inline constexpr int16_t kSineTable[90] = {
    286,   858,   1429,  2000,  2571,  3141,  3709,  4277,  4843,  5408,  5971,  6533,  7092,  7649,  8204,
    8757,  9306,  9853,  10397, 10938, 11475, 12009, 12539, 13066, 13588, 14107, 14621, 15130, 15635, 16135,
    16631, 17121, 17606, 18085, 18559, 19028, 19491, 19947, 20398, 20842, 21280, 21712, 22137, 22555, 22967,
    23371, 23768, 24158, 24541, 24916, 25284, 25644, 25996, 26340, 26676, 27004, 27324, 27635, 27938, 28233,
    28519, 28796, 29065, 29324, 29575, 29817, 30049, 30273, 30487, 30692, 30888, 31074, 31250, 31418, 31575,
    31723, 31862, 31990, 32109, 32218, 32318, 32407, 32487, 32556, 32616, 32666, 32706, 32736, 32756, 32766};

// Tangent table, Q15: entry k = floor(32767 * tan((k + 0.5) degrees)), k = 0..44.
inline constexpr int16_t kTangentTable[45] = {
    285,   858,   1430,  2004,  2578,  3155,  3733,  4313,  4897,  5483,  6073,  6666,  7264,  7866,  8474,
    9087,  9706,  10331, 10963, 11603, 12251, 12907, 13572, 14247, 14932, 15629, 16337, 17057, 17791, 18538,
    19301, 20079, 20874, 21688, 22520, 23372, 24246, 25143, 26064, 27011, 27985, 28989, 30025, 31094, 32200};

// Inverse square root table, Q15: entry i = min(32767, round(32768 * sqrt(16 / (16 + i)))), i = 0..48.
inline constexpr int16_t kInvSqrtTable[49] = {
    32767, 31790, 30894, 30070, 29309, 28602, 27945, 27330, 26755, 26214, 25705, 25225, 24770,
    24339, 23930, 23541, 23170, 22817, 22479, 22155, 21845, 21548, 21263, 20988, 20724, 20470,
    20225, 19988, 19760, 19539, 19326, 19119, 18919, 18725, 18536, 18354, 18176, 18004, 17837,
    17674, 17515, 17361, 17211, 17064, 16921, 16782, 16646, 16514, 16384};

// ---------------------------------------------------------------- helpers
// Normalisation count of a 16-bit value: the number of left shifts that bring
// x > 0 into 16384..32767 and x < 0 into -32768..-16385. 15 for x = 0 (and for
// x = -1); 0 for -32768. Exact, no rounding.
int16_t norm16(int16_t x);

// Normalisation count of a 32-bit value: the number of left shifts that bring
// x > 0 into 2^30..2^31-1 and x < 0 into -2^31..-2^30-1. 31 for x = 0 (and -1).
int16_t norm32(int32_t x);

// Q15 quotient num / den by 15-step restoring division. Callers pass
// 0 <= num <= den with den > 0: the result is floor(num * 32768 / den)
// (rounds down) for num < den and 32767 for num == den. Outside that contract
// the restoring steps still run, with 32-bit wrapping arithmetic; a negative
// num over a positive den gives 0.
int16_t fractional_divide(int16_t num, int16_t den);

// Quotient num / den in mantissa / exponent form: returns a Q15 mantissa m and
// writes e to exp_out, with num / den = m * 2^-(15 + e). Both operands are
// normalised (norm16), the numerator halved (floors) when it then exceeds the
// denominator, and m = fractional_divide of the two. For 0 < num <= den, e >= 0
// and m >> e is the Q15 quotient (rounded down). Examples: 800 / 50 gives
// m = 32767, e = -4; 800 / 2048 gives m = 25600, e = 1.
int16_t ratio_mantissa(int16_t num, int16_t den, int16_t* exp_out);

// Saturating absolute value: |x|, with -32768 giving 32767.
int16_t abs16(int16_t x);

// Integer square root by 16 rounds of the bitwise method: floor(sqrt(x)) for
// x >= 0, truncated to int16, so inputs at or above 2^30 (roots of 32768 or
// more) come back negative, which callers use as an overflow signal. 0 for
// x < 0.
int16_t isqrt32(int32_t x);

// Inverse square root: y ~ 2^30 / sqrt(x) for x > 0, relative error below
// 4e-4. x is normalised into 2^29..2^31-1, its top six bits index
// kInvSqrtTable and the next 15 bits interpolate linearly between two
// entries, giving about 2^(30 + e) / sqrt(x); that value is shifted right
// (floors) by e, the count written to exp_out (1..16: large x give large e
// and hence fewer significant bits in y). For x <= 0 returns 2^30 and
// writes 0.
int32_t inv_sqrt32(int32_t x, int16_t* exp_out);

// Angle reduction: the angle (1/64 degree) congruent to a modulo 23040, in
// signed range -11520..11519 for mode 1 and in turn range 0..23039 otherwise
// (callers pass 0). Exact for the whole int32 range.
int16_t wrap_angle(int32_t a, int16_t mode);

// Q15 sine of an angle in 1/64 degree (any int16), -32767..32767, by linear
// interpolation in kSineTable between the half-degree points (products
// floored by the final shift). Within 2.5 of 32767 * sin. 0, 5760, 11520 and
// 17280 give exactly 0, 32767, 0 and -32767.
int16_t sin_deg64(int16_t a);

// Q15 cosine of an angle in 1/64 degree, through sin_deg64 of a + 90 degrees.
int16_t cos_deg64(int16_t a);

// Arctangent of a Q15 tangent t in 0..32767: angle 0..2880 (0 to 45 degrees)
// in 1/64 degree, by interpolation in kTangentTable, rounded half up to the
// angle unit. Negative t gives 0.
int16_t atan_deg64(int16_t t);

// Direction of the vector (x, y), counter-clockwise from +x, in turn range
// 0..23039 (1/64 degree), by octant and atan_deg64 of the smaller over the
// larger component. -32768 in either argument is read as -32767. Within one
// angle unit of the exact angle. -1 for the zero vector (failure).
int16_t atan2_deg64(int16_t x, int16_t y);
