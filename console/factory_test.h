// The factory shipment test of a newly built unit's magnetometer.
//
// The test observes the chip in three states and compares every register byte
// with fixed, inclusive limits:
//   1-12..1-16  after reset, EEPROM read and power-down: status, temperature and
//               field bytes must all read 0;
//   2- 3, 2- 4  after one measurement: status 1, temperature byte 120..152;
//   2- 5..2- 7  after a complete DAC search and one more measurement: the field
//               bytes within 128 +/- 24, i.e. the DAC can compensate the field.
// It never stops early for a failed row: one head, ten rows and one foot are
// printed whatever fails, and one failed row fails the whole test. A console
// that is to end (a signal, a failed standard output) stops it before its next
// row, without a verdict.
#pragma once

#include <cstdint>

struct MeasureState;

// The result of a test that the console's end stopped: no verdict.
inline constexpr int16_t kFactoryStopped = 0;

// Prints the whole table and returns 1 when every row passed, -1 otherwise,
// kFactoryStopped (no foot printed) when the console's end stopped it.
// Leaves offsetDac, hardOffset, history, newCount, rawTemperature and dacSearch
// as the DAC search left them.
int16_t factory_test(MeasureState* state);
// The ten rows between head and foot; returns their accumulated verdict (1 or
// -1), or kFactoryStopped.
int16_t run_factory_checks(MeasureState* state);

// One line of the table. number nullptr with name "START" prints the head, with
// name "END" the foot ("passed" when *verdict is 1); any other call is a check
// that passes when low <= data <= high. Returns 1 for a pass (and for head and
// foot), -1 for a fail. A *verdict of 0 stays 0; otherwise it becomes 1 when it
// was 1 and the row passed, else -1.
int16_t print_test_row(const char* number, const char* name, int data, int low, int16_t high, int16_t* verdict);
