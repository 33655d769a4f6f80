// Hard-iron calibration of the combined chip.
//
// The readings of a turning phone lie on a sphere around the hard-iron offset
// (combo_state.h). The collector keeps a buffer of 22 readings that lie apart
// from one another (each differs from the one stored before it by more than
// the spacing on some axis). When the buffer is full, every choice of four of
// its points is tried: four points well off each other's planes define one
// sphere, and if all four lie at a plausible distance from its centre, that
// centre counts as one estimate. When enough estimates agree (their x moves
// little from one to the next), their mean becomes the offset. Then the buffer
// starts empty again.
//
// States: not calibrated (after the init) -> calibrated, by an accepted
// evaluation or by set_combo_offsets. The first calibration accepts more than
// 15 estimates; once calibrated, every further buffer may refine the offsets
// with more than 62, and an evaluation whose first round (quadruples with
// point 0) gives 30 or fewer, or estimates that wander, ends after that round.
//
// Acceptance bounds, with r = the radius unit (57 counts for the chip's 230
// counts per gauss, a quarter of a one-gauss field):
//   spacing             (r * 58) / 198 = 16 counts between successive samples,
//                       so that the buffer spans the sphere rather than a spot
//   plane distance      7r/10 < d < 8r (39..456): a fourth point close to the
//                       plane of three gives an ill-conditioned sphere; one far
//                       beyond the field's size is a disturbance
//   radius              4r/5 < |P - c| <= 4r (45.6..228): the Earth's field is
//                       0.25..0.65 gauss, so a sphere far smaller or larger than
//                       that is not the field's
//   x wander            the x of successive accepted centres moves by less than
//                       about 6 counts on average (limit (r * count * 112) / 1055)
#pragma once

#include <cstdint>

#include "combo/combo_state.h"

// Quadruples of 22 points (22 choose 4).
inline constexpr int kComboQuadruples = 7315;
// Counts of the two calibration stages (see above).
inline constexpr int16_t kFirstEarlyStopCount = 4;
inline constexpr int16_t kFirstAcceptanceCount = 15;
inline constexpr int16_t kRefineEarlyStopCount = 30;
inline constexpr int16_t kRefineAcceptanceCount = 62;

// Sets the gravity scale and r = radius / 4 (truncated); not calibrated,
// offsets 0, heading and previous heading 0; then reset_collection. The run
// passes 1024 and 230.
void combo_calibration_init(ComboState* state, int16_t scale, int16_t radius);
// Empties the buffer and the evaluation's sums; the stage counts follow the
// calibrated flag.
void reset_collection(ComboState* state);
// Offsets = (x, y, z), calibrated.
void set_combo_offsets(ComboState* state, int16_t x, int16_t y, int16_t z);
void get_combo_offsets(const ComboState* state, int16_t* x, int16_t* y, int16_t* z);
int is_calibrated(const ComboState* state);

// Integer square root floor(sqrt(v)), 0..65535: what Newton's iteration from
// a start chosen by the size of v gives (0 -> 0, 1..3 -> 1, else min(q, b)
// once b and q = v / b differ by at most one), for every 32-bit v. Computed
// without a division (a phone core has no divide instruction): the
// double-precision root of v is correctly rounded and never reaches the next
// integer (for v = n^2 - 1 it lies 1/(2n) > 7e-6 below n, thousands of ulps),
// so truncating it gives the floor exactly.
uint16_t isqrt_newton(uint32_t v);

// Offers one sample to the buffer: the first is stored; a later one only when
// one of its magnetometer values differs from the last stored sample's by more
// than the spacing. The 22nd stored sample starts an evaluation, after which
// the buffer is empty again.
void collect_calibration_point(ComboState* state, const ComboSample* sample);

// Receives, in the order of the enumeration, the centre of every quadruple
// whose sphere was solved, and whether its four points then passed the radius
// tests (an accepted estimate); for tests and tools.
using ComboEstimateObserver = void (*)(void* context, const int16_t centre[3], bool accepted);

// The evaluation of a full buffer (collect_calibration_point runs it and then
// reset_collection): all quadruples i < j < k < l in lexicographic order, the
// early stop after the first round when calibrated, and the new offsets when
// the estimates agree. Afterwards (until reset_collection) the candidate
// centre is that of the last quadruple whose sphere was solved.
//
// It computes what is the same for several quadruples once per triple of
// points: the plane through three points (its normal, the normal's products
// with two of the points, the root of its squared length) and the two rows of
// the sphere's equations that three consecutive points give. The results are
// those of the quadruple tests below, bit for bit: the same single-precision
// operations in the same order. The tables (about 80 KB) are in static storage,
// not on the caller's stack; like the one combo state, they serve one thread
// at a time.
void evaluate_calibration_buffer(ComboState* state, ComboEstimateObserver observer = nullptr,
                                 void* context = nullptr);
// The evaluation's two decisions on the estimates gathered so far (estimate
// count, centre sums, x-step sum):
// after the first round, whether a calibrated state stops there (count at most
// the early-stop count, or x-step sum above the limit (r * count * 112) / 1055);
bool stops_after_first_round(const ComboState* state);
// at the end, the new offsets (the means of the centres, truncated toward zero)
// when count exceeds the acceptance count and the x-step sum is below the
// limit; true when it took them.
bool accept_estimates(ComboState* state);

// The tests of one quadruple, on buffer indices.
// Whether point d lies well off the plane through a, b, c (7r/10 < distance <
// 8r); false for a degenerate plane.
bool plane_distance_ok(const ComboState* state, int a, int b, int c, int d);
// Solves for the point equidistant from points i, j, k, l into the candidate
// centre. False for a singular system, and for a centre that is not finite or
// lies outside the int16 range (the candidate centre is then unchanged).
bool sphere_centre(ComboState* state, int i, int j, int k, int l);
// Whether point i lies too far from the candidate centre (beyond 4r) or too
// close to it (within 4r/5).
bool radius_bad(const ComboState* state, int i);
