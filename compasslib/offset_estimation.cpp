// Dynamic hard-iron offset estimation.
//
// While the phone is turned, the field samples lie on a sphere around the
// hard-iron offset. Samples that moved far enough from the last buffered one
// are collected; once N of them are buffered, a sphere is fitted to them and
// the fit is checked against the thresholds of the current parameter record.
// Each new sample runs two fit attempts on the same sample buffer:
//
//   * the selection pass, with the lenient selection-pass thresholds, decides
//     whether the sample is buffered and, when its fit passes, switches between
//     the parameter sets "Small" and "Normal" by the fitted radius (with
//     hysteresis);
//   * the main pass, with the thresholds of the current set and level, yields
//     the accepted estimates.
//
// Confidence: LEVEL 0 ("UNSOLVED") until the first accepted estimate; after
// that LEVEL = level + 1 while at least one estimate was accepted at the
// current level, else level. level_up_count acceptances at a level move to the
// next (at most level 2) and restart the count at 0, so the averages after a
// rise use only estimates of the new level: over successive acceptances LEVEL
// runs 1, 1, 1, 2, 2, 2, 3, 3, ... Only a reset with a stored LEVEL puts an
// older value, the stored offset, into the averages.

#include "compasslib/compass.h"

namespace {

// Record of parameter set `set` (0 "Small", otherwise "Normal") at `level`.
const EstimationParams& current_record(const OffsetEstimationState& s, int16_t set, int16_t level) {
  return (set == 0 ? s.smallParams : s.normalParams)[level];
}

void fill_empty(Vec3s* v, int n) {
  for (int i = 0; i < n; ++i) v[i] = kEmptyMarker;
}

// Mean of the newest n accepted estimates: 16-bit wrapping sum times the Q15
// reciprocal of n, floored.
Vec3s average_newest(const Vec3s* accepted, int16_t n) {
  int16_t sum[3] = {0, 0, 0};
  for (int16_t i = 0; i < n; ++i) {
    for (int a = 0; a < 3; ++a) sum[a] = trunc16(static_cast<int32_t>(sum[a]) + vec_at(accepted[i], a));
  }
  const int32_t r = fractional_divide(1, n);
  Vec3s out{};
  for (int a = 0; a < 3; ++a) vec_at(out, a) = trunc16((sum[a] * r) >> 15);
  return out;
}

}  // namespace

// Per axis minimum and maximum of v[0..n-1], the middle ceil((min + max) / 2)
// and the span max - min (32767 when it does not fit in 16 bits). All zero for
// n <= 0.
void box_stats(const Vec3s* v, int16_t n, Vec3s* min_out, Vec3s* max_out, Vec3s* mid_out, Vec3s* span_out) {
  Vec3s lo{0, 0, 0}, hi{0, 0, 0}, mid{0, 0, 0}, span{0, 0, 0};
  if (n > 0) {
    lo = v[0];
    hi = v[0];
    for (int16_t i = 1; i < n; ++i) {
      for (int a = 0; a < 3; ++a) {
        const int16_t c = vec_at(v[i], a);
        if (c < vec_at(lo, a)) vec_at(lo, a) = c;
        if (c > vec_at(hi, a)) vec_at(hi, a) = c;
      }
    }
    for (int a = 0; a < 3; ++a) {
      const int32_t mn = vec_at(lo, a), mx = vec_at(hi, a);
      const int32_t odd = ((mx | mn) & 1) != 0 ? 1 : 0;
      vec_at(mid, a) = trunc16((mx >> 1) + (mn >> 1) + odd);
      const int16_t sp = trunc16(mx - mn);
      vec_at(span, a) = sp < 0 ? int16_t{32767} : sp;
    }
  }
  *min_out = lo;
  *max_out = hi;
  *mid_out = mid;
  *span_out = span;
}

// v[i] += sign * d for i < n (sign +1 or -1), in 16-bit wrapping arithmetic.
void shift_vectors(Vec3s* v, int16_t n, Vec3s d, int16_t sign) {
  for (int16_t i = 0; i < n; ++i) {
    for (int a = 0; a < 3; ++a) {
      const int32_t c = vec_at(v[i], a);
      vec_at(v[i], a) = trunc16(sign < 0 ? c - vec_at(d, a) : c + vec_at(d, a));
    }
  }
}

// Acceptance test of one fit. Returns 2 when all hold, in this order: the fit
// succeeded; min_radius < radius < max_radius; spread * 2048 < max_spread_ratio
// * radius; the K newest estimates span less than max_estimate_span on every
// axis (empty markers make this fail); the N centred samples span more than
// min_axis_span on every axis and at least min_span_sum together; their
// extent across the best-fit plane exceeds min_thickness. Else 0.
int16_t accept_estimate(int16_t fit_result, int16_t radius, int16_t spread, const EstimationParams* params,
                        const Vec3s* estimates, const Vec3s* centred_samples, const int16_t matrix[9]) {
  const EstimationParams& p = *params;
  if (fit_result != 4) return 0;
  if (!(p.minRadius < radius && radius < p.maxRadius)) return 0;
  if (!(static_cast<int32_t>(spread) * 2048 < static_cast<int32_t>(p.maxSpreadRatio) * radius)) return 0;

  Vec3s lo, hi, mid, span;
  box_stats(estimates, p.estimateCount, &lo, &hi, &mid, &span);
  for (int a = 0; a < 3; ++a) {
    if (!(vec_at(span, a) < p.maxEstimateSpan)) return 0;
  }

  box_stats(centred_samples, p.sampleCount, &lo, &hi, &mid, &span);
  int32_t span_sum = 0;
  for (int a = 0; a < 3; ++a) {
    if (!(vec_at(span, a) > p.minAxisSpan)) return 0;
    span_sum += vec_at(span, a);
  }
  if (trunc16(span_sum) < p.minSpanSum) return 0;

  int16_t normal[3] = {0, 0, 0};
  int16_t thickness = 0;
  if (plane_thickness(centred_samples, p.sampleCount, matrix, normal, &thickness) == 0) return 0;
  if (!(p.minThickness < thickness)) return 0;
  return 2;
}

// One fit attempt on the sample buffer with the thresholds `params`.
// Mode 0 first buffers the sample if it moved at least min_step on every axis
// from the newest buffered sample (else nothing happens); mode 1 works on the
// buffer as it is. Once N samples are buffered, the samples are centred on the
// middle of their bounding box, a sphere is fitted, and the estimate (fit centre
// plus that middle; the middle alone when the fit fails) is pushed into
// `estimates` (capacity K) and checked by accept_estimate. The buffer is left
// as it was apart from the new sample. Records with N outside 1..32 or K
// outside 1..16 do nothing.
int16_t estimation_pass(Vec3s sample, const EstimationParams* params, Vec3s samples[kHistorySize],
                        Vec3s estimates[kEstimateBufferSize], int16_t* radius_out, int16_t mode,
                        int16_t* buffered_out, Vec3s* estimate_out) {
  *buffered_out = 0;
  const int16_t n = params->sampleCount;
  const int16_t k = params->estimateCount;
  if (n <= 0 || n > kHistorySize || k <= 0 || k > kEstimateBufferSize) return 0;

  if (mode == 0) {
    for (int a = 0; a < 3; ++a) {
      const int16_t d = abs16(trunc16(static_cast<int32_t>(vec_at(samples[0], a)) - vec_at(sample, a)));
      if (d < params->minStep) return 0;
    }
    push_vectors(&sample, n, 1, samples);
    *buffered_out = 1;
  }

  if (is_empty_marker(samples[n - 1])) return 0;

  Vec3s lo, hi, mid, span;
  box_stats(samples, n, &lo, &hi, &mid, &span);
  shift_vectors(samples, n, mid, -1);

  Vec3s centre{0, 0, 0};
  int16_t matrix[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  int16_t spread = 0;
  const int16_t fit = fit_sphere(samples, n, &centre, matrix, radius_out, &spread);

  Vec3s estimate = centre;
  shift_vectors(&estimate, 1, mid, 1);
  push_vectors(&estimate, k, 1, estimates);

  const int16_t result =
      fit == 0 ? int16_t{0} : accept_estimate(fit, *radius_out, spread, params, estimates, samples, matrix);
  shift_vectors(samples, n, mid, 1);
  *estimate_out = estimate;
  return result;
}

// Empties the buffers when `clear` is non-zero, then restarts the confidence:
// LEVEL 0 gives level 0 with no accepted estimate; a stored LEVEL n >= 1 gives
// level min(n, 3) - 1 with `offset` as its one accepted estimate.
void offset_estimation_reset(OffsetEstimationState* state, Vec3s offset, uint8_t level, int16_t clear) {
  if (clear != 0) {
    fill_empty(state->samples, kHistorySize);
    fill_empty(state->mainEstimates, kEstimateBufferSize);
    fill_empty(state->acceptedEstimates, kEstimateBufferSize);
    fill_empty(state->selectionEstimates, kEstimateBufferSize);
  }
  if (level == 0) {
    state->count = 0;
    state->level = 0;
  } else {
    state->count = 1;
    push_vectors(&offset, kEstimateBufferSize, 1, state->acceptedEstimates);
    state->level = static_cast<int16_t>((level < 3 ? level : 3) - 1);
  }
}

// Links the parameter tables, resets with the given offset and LEVEL (buffers
// cleared), selects parameter set `param_set` and zeroes both radii.
void offset_estimation_init(OffsetEstimationState* state, const EstimationParams table[2][3],
                            const EstimationParams selection[3], int16_t param_set, Vec3s offset,
                            uint8_t level) {
  state->smallParams = table[0];
  state->normalParams = table[1];
  state->selectionParams = selection;
  offset_estimation_reset(state, offset, level, 1);
  state->paramSet = param_set;
  state->mainRadius = 0;
  state->selectionRadius = 0;
}

// Feeds the `count` newest history entries (oldest first) to the estimation.
// There is one selection-pass table, so table_flag has no effect; level_flag
// non-zero takes the selection record of the current level, else record 0.
// Returns the number of estimates accepted; offset_out receives the new offset
// (the accepted estimate, or the mean of the newest accepted estimates) only
// then; level_out always receives the LEVEL.
int16_t offset_estimation_update(OffsetEstimationState* state, const Vec3s history[kHistorySize],
                                 int16_t count, int16_t table_flag, int16_t level_flag, Vec3s* offset_out,
                                 uint8_t* level_out) {
  (void)table_flag;
  const int16_t n = count < kHistorySize ? count : static_cast<int16_t>(kHistorySize);
  int16_t accepted = 0;

  for (int16_t i = static_cast<int16_t>(n - 1); i >= 0; --i) {
    const Vec3s sample = history[i];

    const EstimationParams& before = current_record(*state, state->paramSet, state->level);
    EstimationParams selection = state->selectionParams[level_flag != 0 ? state->level : 0];
    selection.sampleCount = before.sampleCount;
    selection.minStep = before.minStep;

    int16_t buffered = 0;
    Vec3s estimate{};
    const int16_t sel = estimation_pass(sample, &selection, state->samples, state->selectionEstimates,
                                        &state->selectionRadius, 0, &buffered, &estimate);
    if (sel != 0) {
      if (state->paramSet == 0 && before.switchUpRadius >= 0 && state->selectionRadius >= before.switchUpRadius) {
        state->paramSet = 1;
      }
      if (state->paramSet != 0 && before.switchDownRadius >= 0 &&
          state->selectionRadius <= before.switchDownRadius) {
        state->paramSet = 0;
      }
    }
    if (buffered == 0) continue;

    const EstimationParams& rec = current_record(*state, state->paramSet, state->level);
    int16_t unused = 0;
    if (estimation_pass(sample, &rec, state->samples, state->mainEstimates, &state->mainRadius, 1, &unused,
                        &estimate) == 0) {
      continue;
    }

    ++accepted;
    if (state->count < kEstimateBufferSize) ++state->count;
    push_vectors(&estimate, kEstimateBufferSize, 1, state->acceptedEstimates);
    if (state->count > 1 && rec.averageCount > 1) {
      const int16_t m = state->count < rec.averageCount ? state->count : rec.averageCount;
      *offset_out = average_newest(state->acceptedEstimates, m);
    } else {
      *offset_out = estimate;
    }
    if (state->count >= rec.levelUpCount && state->level <= 1) {
      state->count = 0;
      ++state->level;
    }
  }

  *level_out = static_cast<uint8_t>(state->count > 0 ? state->level + 1 : state->level);
  return accepted;
}
