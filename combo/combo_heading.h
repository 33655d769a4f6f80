// Heading, pitch and roll of the combined chip, in single-precision floating
// point and whole degrees.
//
// Per sample (process_combo_sample): the sample goes to the calibration
// collector; once calibrated (or in factory mode) the tilt-compensated heading
// is computed from the accelerometer vector and the offset-corrected
// magnetometer vector and then smoothed with a weight that depends on the time
// since the previous sample. Pitch and roll for the report come from the
// degree-valued arctangent lookup.
//
// Frame: the combined chip's own axes; its accelerometer reports the direction
// of gravity with 1024 counts per g (a phone lying flat, screen up, reads
// z = +1024).
#pragma once

#include <cstdint>

#include "combo/combo_state.h"
#include "platform/platform.h"

// The value of the system property "ro.runmode" as the start-up calibration
// last read it; empty at start. "factory" computes the heading before the
// calibration is done.
extern char comboRunMode[kPropertyValueMax];

// Tangent table: index k = 0..180 stands for k - 90 degrees; the key is about
// 1000 * tan(k - 90 degrees), truncated toward zero, antisymmetric about
// k = 90, with end markers -10^9 and 10^9 for -90 and +90 degrees.
extern const int32_t kComboTangentKeys[181];
// Cosine table: index k = 0..180 degrees; the key is about 10^9 * cos(k degrees),
// strictly decreasing, with end markers 2 * 10^9 and -2 * 10^9.
extern const int32_t kComboCosineKeys[181];

// Angle of the vector (x, y) plus 180 degrees, whole degrees 0..360, from the
// ratio (y * 1000) / x (truncating) looked up in the tangent table: (1, 0) ->
// 180, (0, 1) -> 270, (-1, 0) -> 0, (0, -1) -> 90, (0, 0) -> 90. A ratio
// between two keys takes the lower key's degree (negative ratios round away
// from zero, those just below 0 give 0); just below the negative x axis on the
// positive-y side the result is 360.
int16_t atan2_degrees(int16_t x, int16_t y);
// Whole degrees 0..180 of an arccosine, rounded down, by binary search in the
// cosine table on cosv * 10^9 (single precision). Beyond the table's ends 0 or
// 180; NaN gives 0.
int16_t acos_degrees(float cosv);

// Tilt-compensated heading of one sample into state->heading (whole degrees
// 0..359); state->previousHeading takes the heading before it. The heading is
// held (stays the previous one) while the phone lies face down and level, and
// when the horizontal field or the reference vector is too short to give a
// direction (phone upright, accelerometer reading zero). False in that last
// case only: the sample says nothing about the heading, so it must not be
// smoothed either.
bool combo_heading(ComboState* state, const ComboSample* sample);
// Moves the smoothed heading toward state->heading by a weight that grows with
// the time since the previous sample (5 % at 0..24, 15 % at 25..49, ..., 80 %
// from 500; 10 % for a time earlier than the last), the short way across
// north; heading = smoothed heading, last time = the sample's time.
void smooth_heading(ComboState* state, const ComboSample* sample);
// What the run calls once per sample: the calibration collector, then, in
// factory mode or once calibrated, combo_heading and, when the sample gave a
// direction, smooth_heading. A sample without one (phone upright) leaves the
// heading, the smoothed heading and the last time as they were, so the next
// sample with a direction is smoothed with the weight of the whole gap.
void process_combo_sample(ComboState* state, const ComboSample* sample);
// The latest heading, whole degrees.
int16_t current_heading(const ComboState* state);

// Pitch and roll of an accelerometer reading, in 1/64 degree:
//   pitch = (180 - ((atan2_degrees(-ay, -az) + 90) mod 360)) * 64, -179 * 64 .. 180 * 64;
//   roll = (270 - atan2_degrees(-ax, isqrt(ay^2 + az^2))) * 64, normally -90 * 64 .. 90 * 64.
// Negations and the root are saturated into int16 (-(-32768) gives 32767).
void combo_pitch_roll(int16_t ax, int16_t ay, int16_t az, int16_t* pitch, int16_t* roll);
