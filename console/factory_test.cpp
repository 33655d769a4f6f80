#include "console/factory_test.h"

#include <cstdio>
#include <cstring>

#include "compasslib/compass.h"
#include "console/console_input.h"
#include "measure/measure_state.h"
#include "measure/measurement_loop.h"
#include "measure/registers.h"
#include "messages/messages.h"
#include "platform/platform.h"

namespace {

constexpr const char* kDashLine = "--------------------------------------------------------------------";
constexpr const char* kHeadTitle = " Test No. Test Name    Fail    Test Data    [      Low         High]";

// H1X, H1Y, H1Z follow TMPS.
constexpr uint8_t kRegFieldX = kRegTemperature + 1;
// Settling time after selecting EEPROM access, microseconds.
constexpr uint32_t kEepromSettleUs = 300;
// The factory test's decomposition averages this many samples, whatever the
// state's averageCount.
constexpr int16_t kFactoryAverageCount = 4;

// Limits of the rows (inclusive). The chip's temperature byte falls as the
// temperature rises: 120..152 is roughly 14..34 degrees C, a factory floor.
constexpr int kResetLow = 0, kResetHigh = 0;
constexpr int kStatusLow = 1, kStatusHigh = 1;
constexpr int kTemperatureLow = 120, kTemperatureHigh = 152;
// After the DAC search a field byte lies within 128 +/- 24: less than two DAC
// steps (16 raw counts each) from the middle of its range.
constexpr int kFieldLow = 104, kFieldHigh = 152;

void write_mode(uint8_t mode) { write_registers(kRegMode, &mode, 1); }

uint8_t read_register(uint8_t reg) {
  uint8_t value = 0;
  read_registers(reg, &value, 1);
  return value;
}

uint8_t low_byte(int16_t v) { return static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFFu); }

// One measurement of the chip, complete when this returns.
void measure_once() {
  write_mode(kModeMeasure);
  wait_measurement();
}

// The rows of one test and their verdict. Once the console is to end, no row
// is printed any more.
struct Rows {
  int16_t verdict = 1;
  bool stopped = false;

  bool over() {
    if (!stopped && console_dialogue_over()) stopped = true;
    return stopped;
  }
  void row(const char* number, const char* name, int data, int low, int16_t high) {
    if (!over()) print_test_row(number, name, data, low, high, &verdict);
  }
  int16_t result() const { return stopped ? kFactoryStopped : verdict; }
};

}  // namespace

int16_t print_test_row(const char* number, const char* name, int data, int low, int16_t high, int16_t* verdict) {
  int16_t row = 1;
  if (number == nullptr && std::strcmp(name, "START") == 0) {
    print_line(kDashLine);
    print_line(kHeadTitle);
    print_line(kDashLine);
  } else if (number == nullptr && std::strcmp(name, "END") == 0) {
    print_line(kDashLine);
    print_line(*verdict == 1 ? "Factory shipment test was passed.\n" : "Factory shipment test was failed.\n");
  } else {
    row = (low <= data && data <= high) ? 1 : -1;
    std::printf(" %7s  %-9s      %c     %9d    [%9d    %9d]\n", number != nullptr ? number : "", name,
                row == 1 ? '.' : 'F', data, low, static_cast<int>(high));
  }
  if (*verdict != 0) *verdict = (*verdict == 1 && row == 1) ? 1 : -1;
  return row;
}

int16_t run_factory_checks(MeasureState* state) {
  Rows rows;

  // Reset, EEPROM read and power-down: the measurement registers read 0.
  chip_reset();
  write_mode(kModeEeprom);
  platform_usleep(kEepromSettleUs);
  uint8_t adjustment[3];
  read_registers(kRegAdjustment, adjustment, 3);
  write_mode(kModeLeaveEeprom);
  write_registers(kRegGain, adjustment, 3);

  rows.row("1-12", "RST_ST", read_register(kRegStatus), kResetLow, kResetHigh);
  rows.row("1-13", "RST_TMPS", read_register(kRegTemperature), kResetLow, kResetHigh);
  uint8_t field[3];
  read_registers(kRegFieldX, field, 3);
  rows.row("1-14", "RST_H1X", field[0], kResetLow, kResetHigh);
  rows.row("1-15", "RST_H1Y", field[1], kResetLow, kResetHigh);
  rows.row("1-16", "RST_H1Z", field[2], kResetLow, kResetHigh);

  if (rows.over()) return kFactoryStopped;

  // One measurement: status and temperature.
  measure_once();
  rows.row("2- 3", "INT_ST", read_register(kRegStatus), kStatusLow, kStatusHigh);
  rows.row("2- 4", "TMPS", read_register(kRegTemperature), kTemperatureLow, kTemperatureHigh);

  // A complete DAC search, one pass per measurement, the DAC registers written
  // after every pass; no search messages on the console.
  clear_sample_history(state->history);
  dac_search_init(&state->dacSearch, state->offsetDac, kDacStepSize);
  dac_search_request(&state->dacSearch);
  for (;;) {
    if (rows.over()) return kFactoryStopped;
    measure_once();
    uint8_t raw[4];
    read_registers(kRegTemperature, raw, 4);
    const int16_t sample[4] = {raw[0], raw[1], raw[2], raw[3]};
    Vec3s decomposed{};
    decompose_sample(sample, kFactoryAverageCount, state->history, &state->rawTemperature, &state->newCount,
                     &decomposed);
    const int16_t r = dac_check(&state->dacSearch, state->history, state->newCount, &state->offsetDac,
                                &state->hardOffset);
    if (r == 2 || r == 3 || r == 4) {
      const uint8_t dac[3] = {low_byte(state->offsetDac.x), low_byte(state->offsetDac.y),
                              low_byte(state->offsetDac.z)};
      write_registers(kRegDac, dac, 3);
    }
    if (r == 4) break;
    // A search runs nine passes to its end; any other result means there is
    // no search under way, and the loop would never end.
    if (r != 2 && r != 3) break;
  }

  // The field bytes with the DAC the search found.
  if (rows.over()) return kFactoryStopped;
  measure_once();
  read_registers(kRegFieldX, field, 3);
  rows.row("2- 5", "DS_H1X", field[0], kFieldLow, kFieldHigh);
  rows.row("2- 6", "DS_H1Y", field[1], kFieldLow, kFieldHigh);
  rows.row("2- 7", "DS_H1Z", field[2], kFieldLow, kFieldHigh);
  return rows.result();
}

int16_t factory_test(MeasureState* state) {
  int16_t verdict = 1;
  print_test_row(nullptr, "START", 0, 0, 0, &verdict);
  const int16_t r = run_factory_checks(state);
  if (r == kFactoryStopped) return kFactoryStopped;
  if (verdict != 1 || r != 1) verdict = -1;
  print_test_row(nullptr, "END", 0, 0, 0, &verdict);
  return verdict;
}
