// The ZELO offset calibration run of the console (menu entry "h"): the user
// turns the sensor box like the character 8 while the run measures
// continuously, feeds every sample to the DAC check and the dynamic offset
// estimation, and prints a status line each time the estimation reaches a new
// LEVEL. It computes no orientation, reads no accelerometer and sends no
// report. The run starts the current formation at LEVEL 0, whatever was stored,
// and ends on the stop key or a change of formation; its results stay in the
// state and reach the settings file when the console quits.
#pragma once

#include <cstdint>

struct MeasureState;

// Runs until the stop key (or a formation change, error 8), then closes the key
// device.
void offset_calibration_run(MeasureState* state);

// One pass: the measurement cycle without temperature conversion, suspend
// countdown, field scaling and orientation. sample: TMPS, H1X, H1Y, H1Z (0..255
// each); state->formation holds this pass's formation. Returns the codes of
// measure_cycle: 4 normal, 5 DAC search started, 6 search step, 7 search
// finished, 8 formation changed.
int16_t calibration_cycle(const int16_t sample[4], MeasureState* state, int16_t previous_formation);
