/*
 * Repeats single measurements, passes each sample through decompose_sample and calibration_steps,
 * and lets the result code choose what follows: a pause, a DAC write or the end of the run. The
 * formation is taken again from formationSelector in every pass and compared with that of the pass
 * before.
 */
#include "console/calibration_run.h"

#include "compasslib/compass.h"
#include "device/key_stop.h"
#include "measure/measure_cycle.h"
#include "measure/measure_state.h"
#include "measure/measurement_loop.h"
#include "measure/printers.h"
#include "measure/registers.h"
#include "messages/messages.h"

namespace {

// print_error id of a formation change during the run.
constexpr unsigned kErrorFormationChanged = 8;

}  // namespace

int16_t calibration_cycle(const int16_t sample[4], MeasureState* s, int16_t previous_formation) {
  const int16_t f = s->formation;
  Vec3s field{};
  decompose_sample(sample, s->averageCount, s->history, &s->rawTemperature, &s->newCount, &field);
  // Returning here keeps a sample that arrives with a new formation out of calibration_steps.
  if (f != previous_formation) return kCycleFormation;

  return calibration_steps(s);
}

void offset_calibration_run(MeasureState* s) {
  // The run determines the formation's offset afresh: it begins at LEVEL 0.
  const int16_t f = formationSelector;
  s->formation = f;
  s->levelByForm[f] = 0;
  begin_measurement(s);
  print_offset_status(s);
  int16_t previous_formation = f;

  for (;;) {
    const uint8_t measure = kModeMeasure;
    write_registers(kRegMode, &measure, 1);
    // Taken before the pass because calibration_cycle may change s->level; the comparison below
    // then prints one status line per change instead of one per sample.
    const int32_t level_before = s->level;
    wait_measurement();
    uint8_t raw[4];
    read_registers(kRegTemperature, raw, 4);
    const int16_t sample[4] = {raw[0], raw[1], raw[2], raw[3]};

    s->formation = formationSelector;
    const int16_t result = calibration_cycle(sample, s, previous_formation);
    previous_formation = s->formation;

    if (result == kCycleOrientation) {
      if (s->level != level_before) print_offset_status(s);
      sleep_ms(kCycleSleepMs);
    } else if (result == kCycleDacStarted || result == kCycleDacStep || result == kCycleDacFinished) {
      write_dac(s);  // the search's passes follow one another without the pause
    } else if (result == kCycleFormation) {
      print_error(kErrorFormationChanged);
      break;
    }
    // Asked only after the result is handled, so a DAC step just computed is written before the
    // run ends.
    if (should_stop() == 1) break;
  }
  close_key_device();
}
