// The console's three-position accelerometer calibration (menu entry "2"):
// flat, tilted +90 degrees in pitch, tilted +90 degrees in roll. In each
// position the console waits for ENTER, then sums 16 readings (720 per g) and
// scales the sums down by 4, which gives four times the mean: 2880 per g. From
// the three results the library's accel_calibrate finds a zero-g offset and a
// one-g sensitivity per axis in that unit.
//
// A result that cannot come from a working accelerometer is rejected and the
// previous calibration kept: every reading 0 (the device absent, closed or
// failing its reads), or a sensitivity well below one g on some axis (the box
// was not turned between positions).
#pragma once

#include <cstdint>

#include "compasslib/compass.h"

struct MeasureState;

// Readings summed per position.
inline constexpr int kAccelReadingsPerPosition = 16;
// Smallest plausible sensitivity, half a g in units of 2880 per g.
inline constexpr int16_t kMinAccelSensitivity = 1440;

// Results of accel_calibration_procedure.
inline constexpr int16_t kAccelCalibrated = 1;     // accelOffset and accelSensitivity set
inline constexpr int16_t kAccelRejected = 0;       // implausible result, previous values kept
inline constexpr int16_t kAccelInputEnded = -1;    // input ended at a prompt, nothing changed

// Guides the user through the three positions and stores the result in the
// state, printed as "AOFFSET:" and "ASENSE:".
int16_t accel_calibration_procedure(MeasureState* state);

// Sixteen readings of one position: each axis summed modulo 2^16, taken as a
// signed 16-bit value and shifted right by 2 (rounding toward minus infinity).
Vec3s accel_position_result(const Vec3s readings[kAccelReadingsPerPosition]);

// Plausible, or why a calibration is rejected: positions are the three
// position results, sensitivity what accel_calibrate found from them.
enum class AccelVerdict { Plausible, AllZero, SmallSensitivity };
AccelVerdict judge_accel_calibration(const Vec3s positions[3], const Vec3s& sensitivity);
