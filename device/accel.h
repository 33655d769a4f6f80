// The accelerometer behind its own driver, "/dev/accel": opening and release,
// and readings raw (combined chip), in m/s^2 and in the compass library's unit
// of 720 per g (separate accelerometers, 128 counts per g).
#pragma once

#include <cstdint>

// Delay value while the daemon uses the accelerometer, and after it lets go.
inline constexpr int16_t kAccelDelayInUse = 100;
inline constexpr int16_t kAccelDelayReleased = 1000;

// Opens "/dev/accel" into accelFd and sets its delay value to 100 unless it
// already is. A descriptor kept by an earlier release is closed first. 1 on
// success, 0 when the device cannot be opened.
int16_t open_accel();
// open_accel at a later activation, whose failure counts as the accelerometer
// failing (see below).
int16_t reopen_accel();
// Gives the accelerometer back: while the driver reports it active the
// descriptor stays open with the delay value 1000; otherwise it is closed.
void release_accel();
// An accelerometer that starts failing (a read refused, a reopen that fails)
// goes on giving zeros, as one that is closed does; the log hears of it once
// at each change: "accelerometer failing" with the errno when it starts,
// "accelerometer working again" at the first read that succeeds after it
// (priority ERROR, tag "ORIENTD"). Not one line per sample.
//
// Three int16 as the driver delivers them; zeros while the device is closed.
void read_accel_raw(int16_t out[3]);
// Three floats in m/s^2 (axes swapped and z turned as the library expects);
// zeros while the device is closed.
void read_accel_si(float out[3]);
// Three int16 in library units, 720 per g; zeros while the device is closed.
void read_accel(int16_t out[3]);

// The two conversion steps, apart from the device.
// counts (three int32, 128 per g) -> m/s^2, single precision:
//   out = (y * 9.8 / 128, x * 9.8 / 128, -z * 9.8 / 128), each product in the
//   order (float(v) * 9.8f) * (1/128).
void accel_counts_to_si(const int32_t counts[3], float out[3]);
// m/s^2 -> library units: (a1 / 9.8 * -720, a0 / 9.8 * 720, a2 / 9.8 * -720) in
// single precision, each truncated toward zero; values beyond the int16 range
// (a reading of more than 45 g) saturate.
void accel_si_to_library(const float a[3], int16_t out[3]);

// Whether the accelerometer is failing now (the errno of its first failure),
// 0 while it works; and back to working, with nothing logged (tests).
int accel_failure();
void reset_accel_failure();
