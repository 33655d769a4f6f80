// The status lines of the console that print fields of the measurement state:
// the accelerometer calibration, the offset estimation's status and the
// console form of one orientation report. Standard output, never the log.
#pragma once

struct MeasureState;

// "AOFFSET:" and "ASENSE:" lines of the accelerometer calibration.
void print_accel_calibration(const MeasureState* state);
// Formation, LEVEL and, once an offset is determined, the parameter set.
void print_offset_status(const MeasureState* state);
// The console form of one orientation report, followed by an empty line.
void print_measurement(const MeasureState* state);
