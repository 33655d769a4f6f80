// The measurement loop of the MZ3107 path: the body of the daemon's
// measurement worker and of the console's continuous measurement. A run begins
// for the current formation by restoring its calibration into the working
// fields and the chip, then measures, runs the measurement cycle and acts on
// its result until the stop check says so.
#pragma once

#include <atomic>
#include <cstdint>

#include "device/compass_driver.h"

struct MeasureState;

// The formation of the device (0 or 1), read at the start of a run and in every
// cycle. It starts at 0 and nothing in the daemon changes it; it is atomic so
// that whatever models the device (the virtual phone's scenario) may change it
// from another thread. A relaxed load is enough: a cycle needs the value, not
// an order with other memory.
extern std::atomic<int16_t> formationSelector;

// Pause after a cycle that reported (or restarted the run), in milliseconds.
inline constexpr uint32_t kCycleSleepMs = 80;
// Offset DAC step in field units per DAC unit.
inline constexpr int16_t kDacStepSize = 256;
// Parameter set the estimation starts a run with ("Normal").
inline constexpr int16_t kRunParameterSet = 1;

// Runs until the stop check answers 1, then runs its end step.
void measurement_loop(MeasureState* state);
// Begins a run for state->formation: restores its offset, DAC setting, LEVEL
// and temperature, writes DAC and gain registers in one transfer, clears the
// history and starts the DAC search and the estimation afresh. Always 1.
int16_t begin_measurement(MeasureState* state);
// Writes the low bytes of offsetDac to the three DAC registers in one transfer
// (a step of the DAC search).
void write_dac(const MeasureState* state);
// The report of the latest orientation: printed in console mode, otherwise
// sent to the compass driver.
void send_report(const MeasureState* state);
// azimuth, pitch, roll, temperature, LEVEL (low 16 bits), 3, accelVector,
// magVector.
OrientationReport make_orientation_report(const MeasureState* state);
