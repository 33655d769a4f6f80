// The console's message catalogue: numbered error texts, the DAC search and
// accelerometer calibration messages, and the status lines that print fields
// of the measurement state. Everything goes to standard output, never to the
// log.
#pragma once

#include <cstdint>

struct MeasureState;

// Error text for id as a line, or "Unknown Error ID(0x%X).\n\n" for an id
// without text.
void print_error(unsigned id);
// 0 search started, 1 search finished.
void print_dac_search_message(int id);
// 0..3: the four steps of the accelerometer calibration.
void print_accel_step(int id);
void print_suspend_count(int16_t count);
// "AOFFSET:" and "ASENSE:" lines of the accelerometer calibration.
void print_accel_calibration(const MeasureState* state);
// Formation, LEVEL and, once an offset is determined, the parameter set.
void print_offset_status(const MeasureState* state);
// The console form of one orientation report, followed by an empty line.
void print_measurement(const MeasureState* state);
