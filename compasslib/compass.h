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
// Sensitivity gain table, Q14: entry i = round(16384 + (i - 7) * 330 / 7).
extern const int16_t kSensitivityGainTable[16];

void clear_sample_history(Vec3s history[kHistorySize]);
void push_vectors(const Vec3s* newv, int16_t capacity, int16_t n, Vec3s* buffer);
// raw: temperature byte, then x, y, z field bytes (0..255 each).
int16_t decompose_sample(const int16_t raw[4], int16_t avg_count, Vec3s history[kHistorySize],
                         int16_t* temp_out, int16_t* new_count_out, Vec3s* field_out);
int16_t convert_temperature(int16_t raw, uint8_t formula, int16_t* out);
void decode_adjustment_bytes(const uint16_t bytes[3], int16_t mask, int16_t base, uint16_t gain_out[3],
                             int16_t sens_out[3]);

// ---------------------------------------------------------------- DAC search
struct DacSearchState {
  Vec3s prevDac;     // DAC setting for which the current offset is valid
  int16_t step;      // 0 idle; 9..1 the search step of the next check
  int16_t stepSize;  // field units per DAC unit (256)
};

void dac_search_init(DacSearchState* state, Vec3s dac, int16_t step_size);
void dac_search_request(DacSearchState* state);
// Result 0..4 (see the DAC search's documentation in dac_search.cpp).
int16_t dac_check(DacSearchState* state, const Vec3s history[kHistorySize], int16_t count, Vec3s* dac,
                  Vec3s* offset);
int16_t samples_in_range(const Vec3s* history, int16_t count);
int16_t dac_search_step(Vec3s sample, Vec3s* dac, int16_t* step);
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

// Default parameter table: [set][level], set 0 "Small", set 1 "Normal".
extern const EstimationParams kDefaultEstimationParams[2][3];
// Default selection-pass table, one record per level.
extern const EstimationParams kDefaultSelectionParams[3];

void offset_estimation_init(OffsetEstimationState* state, const EstimationParams table[2][3],
                            const EstimationParams selection[3], int16_t param_set, Vec3s offset,
                            uint8_t level);
void offset_estimation_reset(OffsetEstimationState* state, Vec3s offset, uint8_t level, int16_t clear);
int16_t offset_estimation_update(OffsetEstimationState* state, const Vec3s history[kHistorySize],
                                 int16_t count, int16_t table_flag, int16_t level_flag, Vec3s* offset_out,
                                 uint8_t* level_out);

// Internal steps, exposed for testing. estimation_pass returns 2 when the
// estimate (always written to estimate_out) is accepted, else 0; buffered_out
// tells whether mode 0 buffered the sample.
int16_t estimation_pass(Vec3s sample, const EstimationParams* params, Vec3s samples[kHistorySize],
                        Vec3s estimates[kEstimateBufferSize], int16_t* radius_out, int16_t mode,
                        int16_t* buffered_out, Vec3s* estimate_out);
int16_t accept_estimate(int16_t fit_result, int16_t radius, int16_t spread, const EstimationParams* params,
                        const Vec3s* estimates, const Vec3s* centred_samples, const int16_t matrix[9]);
void box_stats(const Vec3s* v, int16_t n, Vec3s* min_out, Vec3s* max_out, Vec3s* mid_out, Vec3s* span_out);
void shift_vectors(Vec3s* v, int16_t n, Vec3s d, int16_t sign);

// ---------------------------------------------------------------- sphere fit
int16_t fit_sphere(const Vec3s* points, int16_t n, Vec3s* centre_out, int16_t matrix_out[9],
                   int16_t* radius_out, int16_t* spread_out);
int16_t build_normal_equations(const Vec3s* points, int16_t n, int16_t matrix_out[9], int16_t rhs_out[3]);
int16_t cholesky_factor(int16_t matrix[9], int16_t n, int16_t high_out[3], int16_t low_out[3]);
void cholesky_solve(const int16_t matrix[9], int16_t n, const int16_t high[3], const int16_t low[3],
                    const int16_t rhs[3], int16_t x_out[3]);
void fit_radius(const Vec3s* points, int16_t n, Vec3s centre, int16_t fit_result, int16_t* radius_out,
                int16_t* spread_out);
int16_t plane_thickness(const Vec3s* points, int16_t n, const int16_t matrix[9], int16_t normal_out[3],
                        int16_t* thickness_out);

// ---------------------------------------------------------------- orientation
// Result: validity mask, bit 0 azimuth, bit 1 pitch and roll.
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
int16_t scale_field(Vec3s field, Vec3s offset, const int16_t sensitivity[3], int16_t nominal, Vec3s* out);
int16_t smooth_azimuth(int16_t new_azimuth, int16_t old_azimuth, int16_t gain);

// ---------------------------------------------------------------- accelerometer calibration
int16_t accel_calibrate(const Vec3s readings[3], Vec3s* offset, Vec3s* sensitivity);
int16_t accel_axis_pairs(const Vec3s readings[3], int16_t axis, int16_t diff_out[3], int16_t mid_out[3],
                         int16_t residual_out[3]);

// ---------------------------------------------------------------- version (2.0.0.119)
int16_t library_version_major();
int16_t library_version_minor();
int16_t library_version_revision();
int16_t library_version_build();
