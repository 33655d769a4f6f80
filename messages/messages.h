// The plain texts of the message catalogue: numbered error texts, the DAC
// search and accelerometer calibration messages and the suspend countdown.
// Everything goes to standard output, never to the log. The status lines that
// print fields of the measurement state are in measure/printers.h.
#pragma once

#include <cstdint>

// Error text for id as a line, or "Unknown Error ID(0x%X).\n\n" for an id
// without text.
void print_error(unsigned id);
// 0 search started, 1 search finished.
void print_dac_search_message(int id);
// 0..3: the four steps of the accelerometer calibration.
void print_accel_step(int id);
void print_suspend_count(int16_t count);
// Writes text followed by one line feed ("printed as a line").
void print_line(const char* text);
