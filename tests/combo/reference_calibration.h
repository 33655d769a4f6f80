// A straightforward evaluation of a full calibration buffer, kept beside the
// tests as the reference that the daemon's evaluation must equal bit for bit:
// each quadruple's plane tests, sphere solve and radius tests computed on
// their own, as the algorithm reads, with the integer square root by Newton's
// iteration (its divisions).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "combo/combo_state.h"

namespace combo_reference {

// Newton's iteration from a start chosen by the size of v: 0 -> 0, 1..3 -> 1,
// else min(q, b) once b and q = v / b differ by at most one.
uint16_t isqrt_newton(uint32_t v);

bool plane_distance_ok(const ComboState* s, int a, int b, int c, int d);
bool sphere_centre(ComboState* s, int i, int j, int k, int l);
bool radius_bad(const ComboState* s, int i);
bool stops_after_first_round(const ComboState* s);
bool accept_estimates(ComboState* s);

// A sphere solved during the evaluation: its centre, and whether its four
// points passed the radius tests (an accepted estimate).
struct Solved {
  std::array<int16_t, 3> centre;
  bool accepted;
  bool operator==(const Solved&) const = default;
};

// All quadruples i < j < k < l in lexicographic order, the early stop after
// the first round when calibrated, the new offsets when the estimates agree;
// each solved sphere appended to `solved`.
void evaluate_calibration_buffer(ComboState* s, std::vector<Solved>* solved);

}  // namespace combo_reference
