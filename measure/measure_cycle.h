// One measurement cycle of the MZ3107 path: a raw sample enters the history and
// brings the measurement state up to date (temperature, formation change, DAC
// check, hard-iron offset estimation, orientation). The result code tells the
// measurement loop what to do next.
#pragma once

#include <cstdint>

struct MeasureState;

// Results of measure_cycle.
inline constexpr int16_t kCycleOrientation = 4;  // orientation computed: send the report
inline constexpr int16_t kCycleDacStarted = 5;   // a DAC search began: write offsetDac
inline constexpr int16_t kCycleDacStep = 6;      // a search step is done: write offsetDac
inline constexpr int16_t kCycleDacFinished = 7;  // the search is over: write offsetDac
inline constexpr int16_t kCycleFormation = 8;    // the formation changed: begin the run again

// Cycles after a formation change that skip the DAC check and the estimation.
inline constexpr int16_t kSuspendCycles = 10;
// A change of the raw temperature byte by this much since the last offset
// makes the estimation start over: the chip's offset drifts with temperature.
inline constexpr int16_t kTemperatureDriftLimit = 24;
// Smoothing gain of the azimuth.
inline constexpr int16_t kAzimuthSmoothingGain = 4128;

// sample: TMPS, H1X, H1Y, H1Z as read (0..255 each). state->formation holds this
// cycle's formation (0 or 1); previous_formation the one of the cycle before
// (or of the run's start). Returns one of the codes above.
int16_t measure_cycle(const int16_t sample[4], MeasureState* state, int16_t previous_formation);

// The calibration steps of a cycle, once the sample is in the history: the DAC
// check (whose search ends the cycle: kCycleDacStarted, kCycleDacStep or
// kCycleDacFinished, printing the search's messages), the estimation started
// over after a temperature drift, and the offset estimation, whose new offset
// goes with the DAC setting, LEVEL and temperature into the formation's slots.
// kCycleOrientation when the cycle goes on. The console's calibration run uses
// them without the orientation.
int16_t calibration_steps(MeasureState* state);

// One accelerometer reading in library units (720 per g) into accelVector.
void read_accel_into_state(MeasureState* state);
