// The combined chip's run: taking samples, the report, the start-up
// calibration and the worker of each activation.
//
// At start the calibration is prepared and seeded with the offsets stored in
// the settings file; without any, the phone calibrates at start-up from up to
// 5000 samples taken every 25 ms (about two minutes) on the main thread. Then
// the activation loop runs one combo worker per activation, which samples the
// chip every 100 ms, runs heading and calibration and sends azimuth, pitch,
// roll and the filtered field to the compass driver. Each close of the compass
// saves the offsets, so the calibration that kept running in the worker
// survives a restart.
#pragma once

#include <cstdint>

#include "combo/combo_state.h"
#include "compasslib/compass.h"

// First register of the chip's magnetometer values: x, y, z as big-endian int16.
inline constexpr uint8_t kComboDataRegister = 3;
// Start-up calibration: the most samples it takes, and the pause after each.
inline constexpr uint32_t kStartupSamples = 5000;
inline constexpr uint32_t kStartupSampleMs = 25;
// The worker's pause after each sample.
inline constexpr uint32_t kWorkerSampleMs = 100;
// Time units per sample in ComboSample::time.
inline constexpr uint32_t kComboTimeStep = 25;
// Arguments of the calibration's init: accelerometer counts per g, and the
// radius argument (230 counts per gauss; r = 57).
inline constexpr int16_t kComboGravityScale = 1024;
inline constexpr int16_t kComboRadius = 230;

// Offsets as loaded from and saved to the settings file.
extern Vec3s comboOffsets;
// Samples taken by the start-up calibration, and by all combo workers (not
// reset between activations). They wrap after 2^32 samples.
extern uint32_t startupSampleCounter;
extern uint32_t workerSampleCounter;

// The chip's z gain is 205/230 of its x and y gain; z is scaled up to theirs.
// The start-up loop multiplies by 230 and divides by 205, the worker multiplies
// by the single-precision constant 230/205 rounded; both truncate toward zero
// (and saturate into int16).
enum class ComboZScale { StartUp, Worker };
int16_t scale_combo_z(int16_t z, ComboZScale scale);

// One sample: the accelerometer's raw reading, the chip's six bytes from
// register 3 (mz scaled as above), time = counter * 25 (wrapping), counter + 1.
// *read (when given) says whether the chip's bytes were read: a failed read
// gives zeros, which go neither into the heading nor into the calibration.
ComboSample take_combo_sample(uint32_t* counter, ComboZScale scale, bool* read = nullptr);

// Low-pass filter of the offset-corrected field, one per loop, starting at 0.
struct ComboFilter {
  int16_t f[3] = {0, 0, 0};
};
// The six values of the combo report:
//   0  heading * 64
//   1  pitch, 1/64 degree (combo_pitch_roll)
//   2  roll, 1/64 degree
//   3  fx / 230 * 1600, 4  fy / 230 * -1600, 5  fz / 230 * -1600 (saturated into int16)
// after filtering f = (m - offset) * 0.39999998 + f * 0.6 (each truncated toward
// zero into int16).
void build_combo_report(const ComboState* state, const ComboSample* sample, ComboFilter* filter, int16_t out[6]);
// build_combo_report, then send_short_report.
void send_combo_report(const ComboState* state, const ComboSample* sample, ComboFilter* filter);

// Start of the path: init the calibration (1024, 230), load the stored offsets;
// with none, log "please calibrate" and run the start-up calibration; otherwise
// log them and seed the calibration with them. False when the start-up
// calibration's save failed.
bool prepare_combo_path();
// The start-up calibration on comboState: until calibrated, 5000 samples, or a
// signal that asks the process to end (seen at the next sample). Reads
// "ro.runmode" at each sample (a log line when it is empty); in factory mode
// each sample is reported. Ending calibrated, it saves and logs the offsets.
// False when that save failed.
bool run_startup_calibration();
// The body of one combo worker: sample, process, report, sleep 100 ms, until
// the stop check answers 1.
void combo_worker_loop();
// After each join: the calibration's offsets into comboOffsets, saved. False
// when the save failed.
bool save_combo_path_offsets();
