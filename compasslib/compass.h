// Entry points of the compass algorithm library.
//
// Integer-only and bit-exact: 16-bit values with 32-bit intermediates,
// arithmetic right shifts, truncation to 16 bits where values are stored. Every
// operation takes its buffers and state records from the caller, allocates
// nothing, keeps no state and does no I/O.
//
// Units: field unit = 1/16 raw count centred on raw 128 ((raw - 128) * 16);
// angle unit = 1/64 degree; accelerometer unit = 720 per g; Q15 / Q14 fractions.
#pragma once

#include <cstdint>

#include "compasslib/fixed_point.h"

// Three signed 16-bit components: raw field samples, offsets, DAC settings,
// accelerometer vectors.
struct Vec3s {
  int16_t x;
  int16_t y;
  int16_t z;
};

// Component i (0 = x, 1 = y, 2 = z) of v.
constexpr int16_t& vec_at(Vec3s& v, int i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }
constexpr int16_t vec_at(const Vec3s& v, int i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }

// Marks a never-filled entry of a sample or estimate buffer.
inline constexpr Vec3s kEmptyMarker{32767, 32767, 32767};
constexpr bool is_empty_marker(const Vec3s& v) { return v.x == 32767 && v.y == 32767 && v.z == 32767; }

inline constexpr int kHistorySize = 32;  // sample history entries, newest first

// ---------------------------------------------------------------- raw samples
// Sensitivity gain table, Q14 (16384 = 1.0): entry i = round(16384 + (i - 7) * 330 / 7).
inline constexpr int16_t kSensitivityGainTable[16] = {16054, 16101, 16148, 16195, 16243, 16290, 16337, 16384,
                                                      16431, 16478, 16525, 16573, 16620, 16667, 16714, 16761};

// Sets every history entry to the empty marker.
void clear_sample_history(Vec3s history[kHistorySize]);
// Newest-first push: moves the entries of buffer (capacity entries) n places
// toward the end, dropping the last n, then copies newv[0..n-1] into entries
// 0..n-1 (newv[0] becomes entry 0). n <= 0 leaves the buffer as it is; n above
// capacity is taken as capacity.
void push_vectors(const Vec3s* newv, int16_t capacity, int16_t n, Vec3s* buffer);
// Decomposes one raw sample: raw holds the temperature byte, then the x, y, z
// field bytes (0..255 each). Pushes the field, converted to field units
// ((raw - 128) * 16, truncated to int16: 0 -> -2048, 255 -> +2032), into the
// history; writes the temperature byte unchanged to temp_out and 1 to
// new_count_out. field_out (field units) receives the sum of the newest
// avg_count entries shifted right (floors) once per halving of the window, so
// the divisor is the largest power of two not above the window (3 divides by
// 2); while the history is not yet filled that far, the newest sample alone.
// avg_count 0 gives (0, 0, 0). Returns 1, or 0 for a window outside 0..32
// (field_out untouched; history, temp_out and new_count_out still written).
int16_t decompose_sample(const int16_t raw[4], int16_t avg_count, Vec3s history[kHistorySize],
                         int16_t* temp_out, int16_t* new_count_out, Vec3s* field_out);
// Chip temperature from its raw byte: formula 1 gives (1840 - 9 * raw) >> 3,
// any other (880 - 5 * raw) >> 3, floored and truncated to int16 (formula 0:
// raw 128 -> 30, 33 -> 89, 224 -> -30). out is always written; returns 1 when
// raw lies in 33..224, else 0.
int16_t convert_temperature(int16_t raw, uint8_t formula, int16_t* out);
// Decodes the chip's three adjustment bytes: gain_out[i] = bytes[i] & mask;
// the bits outside the mask (high nibble with mask 15) plus bits 4..6 of the
// mask index kSensitivityGainTable (0..15 for every mask), and sens_out[i] =
// (base * gain + 8192) >> 14, rounded half up, truncated to int16 (base 800:
// index 0 -> 784, 7 -> 800, 15 -> 818).
void decode_adjustment_bytes(const uint16_t bytes[3], int16_t mask, int16_t base, uint16_t gain_out[3],
                             int16_t sens_out[3]);

// ---------------------------------------------------------------- DAC search
struct DacSearchState {
  Vec3s prevDac;     // DAC setting for which the current offset is valid
  int16_t step;      // 0 idle; 9..1 the search step of the next check
  int16_t stepSize;  // field units per DAC unit (256)
};

// DAC setting per axis: a byte in an int16, bit 7 the polarity (set = +),
// bits 6..0 the magnitude; 0x40 is -64, 0xC0 is +64.
inline constexpr int16_t kDacStepFieldUnits = 256;  // field units per signed DAC unit (16 raw counts)
inline constexpr int16_t kDacSearchSteps = 9;       // checks in one complete search
inline constexpr int16_t kSampleRangeLimit = 2031;  // |component| above this (raw 0, 1, 255) is saturated

// Idle state for the setting now in the chip: prev_dac = dac, step 0.
void dac_search_init(DacSearchState* state, Vec3s dac, int16_t step_size);
// Makes the next dac_check start a search (step 9).
void dac_search_request(DacSearchState* state);
// One check per measurement over the newest count history entries (field
// units). Results:
//   0  a search step was due with the step outside 1..9; nothing changed
//   1  idle and in range; offset re-based if dac differs from prev_dac
//   2  a search has just begun: dac is (0, 0, 0)
//   3  a search step was done, the search goes on
//   4  the last step was done, the search is finished
// After 2, 3 and 4 the caller writes dac to the chip before the next
// measurement. count is taken as at most the history size.
int16_t dac_check(DacSearchState* state, const Vec3s history[kHistorySize], int16_t count, Vec3s* dac,
                  Vec3s* offset);
// 1 when every component of entries 0..count-1 lies in -2031..2031, else 0.
int16_t samples_in_range(const Vec3s* history, int16_t count);
// One successive-approximation step on the dead-banded sample (see
// dac_search.cpp); decrements step and returns 1, or returns 0 and changes
// nothing when step is outside 1..9.
int16_t dac_search_step(Vec3s sample, Vec3s* dac, int16_t* step);
// Keeps the offset (field units) valid for a changed DAC: per axis offset +=
// step_size * (signed dac - signed prev_dac), truncated to int16; then
// prev_dac = dac.
void dac_rebase_offset(int16_t step_size, Vec3s dac, Vec3s* prev_dac, Vec3s* offset);

// ---------------------------------------------------------------- offset estimation
struct EstimationParams {
  int16_t sampleCount;       // N, buffered samples a fit uses (<= 32)
  int16_t estimateCount;     // K, recent estimates that must agree (<= 16)
  int16_t minStep;           // buffer a sample only if it moved this much on every axis
  int16_t minAxisSpan;       // each axis of the N samples must span more than this
  int16_t minSpanSum;        // the three spans together must reach this
  int16_t maxEstimateSpan;   // the K estimates must span less than this per axis
  int16_t minThickness;      // extent across the best-fit plane must exceed this
  int16_t maxRadius;         // fitted radius must be below this
  int16_t minRadius;         // fitted radius must be above this
  int16_t maxSpreadRatio;    // (max - min distance) * 2048 < this * radius
  int16_t averageCount;      // offset = mean of up to this many accepted estimates
  int16_t levelUpCount;      // accepted estimates needed to rise one level
  int16_t switchUpRadius;    // "Small": radius at or above which the set becomes "Normal"; -1 never
  int16_t switchDownRadius;  // "Normal": radius at or below which the set becomes "Small"; -1 never
};

inline constexpr int kEstimateBufferSize = 16;

struct OffsetEstimationState {
  const EstimationParams* smallParams;   // set "Small", three levels, level 0 first
  const EstimationParams* normalParams;  // set "Normal", three levels
  Vec3s samples[kHistorySize];           // sample buffer, newest first
  Vec3s mainEstimates[kEstimateBufferSize];
  Vec3s acceptedEstimates[kEstimateBufferSize];
  int16_t count;       // accepted estimates at the current level, 0..16
  int16_t level;       // 0..2
  int16_t mainRadius;  // radius of the last main-pass fit
  int16_t paramSet;    // 0 "Small", 1 "Normal"
  const EstimationParams* selectionParams;  // three levels
  Vec3s selectionEstimates[kEstimateBufferSize];
  int16_t selectionRadius;  // radius of the last selection-pass fit
};

// Default parameter table: [set][level], set 0 "Small" (weak fields), set 1
// "Normal". Columns: N, K, min_step, min_axis_span, min_span_sum,
// max_estimate_span, min_thickness, max_radius, min_radius, max_spread_ratio,
// average_count, level_up_count, switch_up_radius, switch_down_radius.
inline constexpr EstimationParams kDefaultEstimationParams[2][3] = {
    {
        {16, 3, 16, 144, 928, 64, 64, 1120, 320, 500, 3, 3, 640, -1},
        {20, 6, 32, 176, 1152, 64, 144, 800, 320, 460, 3, 3, 640, -1},
        {24, 8, 32, 208, 1248, 40, 224, 800, 320, 420, 3, 3, 640, -1},
    },
    {
        {16, 3, 16, 256, 1680, 80, 112, 960, 320, 280, 3, 3, -1, 480},
        {20, 6, 32, 320, 2080, 80, 240, 960, 400, 280, 3, 3, -1, 480},
        {24, 8, 32, 384, 2240, 48, 400, 960, 480, 280, 3, 3, -1, 480},
    },
};
// Default selection-pass table, one record per level. Its sample count and
// minimum step are placeholders: the update substitutes those of the current
// set and level. Average count, level-up count and the switch radii are not
// read by the selection pass.
inline constexpr EstimationParams kDefaultSelectionParams[3] = {
    {0, 3, 32767, 144, 928, 64, 64, 1120, 320, 500, 3, 255, -1, -1},
    {0, 6, 32767, 144, 928, 64, 64, 1120, 320, 500, 3, 255, -1, -1},
    {0, 8, 32767, 144, 928, 64, 64, 1120, 320, 500, 3, 255, -1, -1},
};

// Links the parameter tables (table[set][level], selection[level]), resets
// with the given offset and LEVEL (buffers emptied), selects param_set (0
// "Small", 1 "Normal") and zeroes both radii.
void offset_estimation_init(OffsetEstimationState* state, const EstimationParams table[2][3],
                            const EstimationParams selection[3], int16_t param_set, Vec3s offset,
                            uint8_t level);
// Empties the four buffers when clear is non-zero; LEVEL 0 restarts at level 0
// with no accepted estimate, a stored LEVEL n >= 1 at level min(n, 3) - 1 with
// offset as its one accepted estimate.
void offset_estimation_reset(OffsetEstimationState* state, Vec3s offset, uint8_t level, int16_t clear);
// Feeds the count newest history entries (field units), oldest first. Returns
// the number of estimates accepted; offset_out (field units) is written only
// then, level_out (LEVEL 0..3) always. table_flag has no effect (one
// selection table); level_flag non-zero uses the selection record of the
// current level, else record 0.
int16_t offset_estimation_update(OffsetEstimationState* state, const Vec3s history[kHistorySize],
                                 int16_t count, int16_t table_flag, int16_t level_flag, Vec3s* offset_out,
                                 uint8_t* level_out);

// Internal steps, exposed for testing. estimation_pass returns 2 when the
// estimate is accepted, else 0; estimate_out receives the estimate whenever a
// fit was attempted (the sample buffer held N samples), buffered_out (always
// written) tells whether mode 0 buffered the sample.
int16_t estimation_pass(Vec3s sample, const EstimationParams* params, Vec3s samples[kHistorySize],
                        Vec3s estimates[kEstimateBufferSize], int16_t* radius_out, int16_t mode,
                        int16_t* buffered_out, Vec3s* estimate_out);
int16_t accept_estimate(int16_t fit_result, int16_t radius, int16_t spread, const EstimationParams* params,
                        const Vec3s* estimates, const Vec3s* centred_samples, const int16_t matrix[9]);
void box_stats(const Vec3s* v, int16_t n, Vec3s* min_out, Vec3s* max_out, Vec3s* mid_out, Vec3s* span_out);
void shift_vectors(Vec3s* v, int16_t n, Vec3s d, int16_t sign);

// ---------------------------------------------------------------- sphere fit
// Least-squares sphere through up to 32 points (field units, centred on their
// bounding box): result 4 with centre, RMS radius, spread (largest minus
// smallest distance) and the normal-equation matrix; 0 with centre (0, 0, 0)
// and radius 0 (spread untouched) when the points do not span every axis.
int16_t fit_sphere(const Vec3s* points, int16_t n, Vec3s* centre_out, int16_t matrix_out[9],
                   int16_t* radius_out, int16_t* spread_out);
int16_t build_normal_equations(const Vec3s* points, int16_t n, int16_t matrix_out[9], int16_t rhs_out[3]);
// Fixed-point Cholesky factorisation (n = 2 or 3, row length 3) and solve;
// the solution is about 8192 times that of A x = rhs. Factor result 1, or 0
// at a pivot that is not positive.
int16_t cholesky_factor(int16_t matrix[9], int16_t n, int16_t high_out[3], int16_t low_out[3]);
void cholesky_solve(const int16_t matrix[9], int16_t n, const int16_t high[3], const int16_t low[3],
                    const int16_t rhs[3], int16_t x_out[3]);
void fit_radius(const Vec3s* points, int16_t n, Vec3s centre, int16_t fit_result, int16_t* radius_out,
                int16_t* spread_out);
// Extent of the points across their best-fit plane (field units) and its unit
// normal (2048 = 1.0); result 1, or 0 for a degenerate matrix.
int16_t plane_thickness(const Vec3s* points, int16_t n, const int16_t matrix[9], int16_t normal_out[3],
                        int16_t* thickness_out);

// ---------------------------------------------------------------- orientation
// Azimuth (0..23039), pitch (-11520..11519), roll and inclination
// (-5760..5760), all in 1/64 degree, the two input lengths and the Q14
// orientation matrix (rows north, east, down) from the scaled field and the
// accelerometer vector. Result: validity mask, bit 0 azimuth, bit 1 pitch and
// roll; a vector of length 32768 or more clears its bit.
int16_t compute_orientation(Vec3s field, Vec3s accel, Vec3s reference, const int16_t field_axes[9],
                            const int16_t accel_axes[9], int16_t* azimuth, int16_t* inclination,
                            int16_t* field_length, int16_t* accel_length, int16_t* pitch, int16_t* roll,
                            int16_t matrix[9]);
int16_t normalize_vector(Vec3s* v, int16_t* length);
void apply_axes(Vec3s* v, const int16_t axes[9]);
void build_orientation_matrix(Vec3s h, Vec3s g, int16_t matrix[9]);
int16_t matrix_angles(const int16_t matrix[9], int16_t* alpha, int16_t* beta, int16_t* gamma);
int16_t matrix_azimuth(const int16_t matrix[9], int16_t* azimuth);
int16_t reference_azimuth(const int16_t matrix[9], Vec3s reference, int16_t* azimuth);
void vector_inclination(Vec3s h, Vec3s g, int16_t* inclination);
int16_t pitch_roll(const int16_t matrix[9], int16_t* pitch, int16_t* roll);

// ---------------------------------------------------------------- scaling and smoothing
// Offset-free field referred to the nominal sensitivity: per axis x, y, z,
// out = (field - offset) * nominal / sensitivity, rounded half up, truncated to
// int16 (field units in and out; with sensitivity == nominal the difference
// passes unchanged). Returns 1, or 0 at the first axis whose sensitivity lies
// outside nominal >> 4 .. 2048: the axes before it are written, it and the
// ones after are untouched.
int16_t scale_field(Vec3s field, Vec3s offset, const int16_t sensitivity[3], int16_t nominal, Vec3s* out);
// Smoothed azimuth (1/64 degree, result in 0..23039): moves old toward new the
// short way round by 4096/65536 of the difference while cos(difference) * gain
// >= 2^27 (gain 4128: up to 454 units, about 7 degrees), else by 32767/65536;
// the step is rounded half up on its magnitude. Any int16 angles are accepted
// (-1 behaves as 23039).
int16_t smooth_azimuth(int16_t new_azimuth, int16_t old_azimuth, int16_t gain);

// ---------------------------------------------------------------- accelerometer calibration
// Three-position accelerometer calibration. readings: the averaged readings
// (accelerometer counts) with the phone flat, pitched 90 degrees and rolled 90
// degrees. Per axis, the two positions whose readings differ least (ties: the
// earlier pair) are the ones where the axis lay horizontal: offset = their
// midpoint (rounded half up), sensitivity = the third reading's distance from
// it (counts per g). Returns 1.
int16_t accel_calibrate(const Vec3s readings[3], Vec3s* offset, Vec3s* sensitivity);
// Per-axis step for axis 0..2 (else returns 0, nothing written): with P, Q, R
// the axis's readings, diff_out = |P-Q|, |Q-R|, |R-P| (16-bit differences,
// saturating absolute value), mid_out = the rounded-up midpoints of the same
// pairs, residual_out = |R-m0|, |P-m1|, |Q-m2|. Returns 1.
int16_t accel_axis_pairs(const Vec3s readings[3], int16_t axis, int16_t diff_out[3], int16_t mid_out[3],
                         int16_t residual_out[3]);

// ---------------------------------------------------------------- version (2.0.0.119)
int16_t library_version_major();
int16_t library_version_minor();
int16_t library_version_revision();
int16_t library_version_build();
