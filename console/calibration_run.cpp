#include "console/calibration_run.h"

#include <cstdlib>

#include "compasslib/compass.h"
#include "device/key_stop.h"
#include "measure/measure_cycle.h"
#include "measure/measure_state.h"
#include "measure/measurement_loop.h"
#include "measure/printers.h"
#include "measure/registers.h"
#include "messages/messages.h"

namespace {

// Results of dac_check that end the pass.
constexpr int16_t kDacSearchBegun = 2;
constexpr int16_t kDacSearchStep = 3;
constexpr int16_t kDacSearchDone = 4;

// Messages of the DAC search.
constexpr int kMessageSearchStarted = 0;
constexpr int kMessageSearchFinished = 1;
// print_error id of a formation change during the run.
constexpr unsigned kErrorFormationChanged = 8;

uint8_t low_byte(int16_t v) { return static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFFu); }

void write_dac(const MeasureState* s) {
  const uint8_t dac[3] = {low_byte(s->offsetDac.x), low_byte(s->offsetDac.y), low_byte(s->offsetDac.z)};
  write_registers(kRegDac, dac, 3);
}

// Starts the estimation over from the current offset at LEVEL 0 with empty
// buffers.
void restart_estimation(MeasureState* s) { offset_estimation_reset(&s->estimation, s->hardOffset, 0, 1); }

}  // namespace

int16_t calibration_cycle(const int16_t sample[4], MeasureState* s, int16_t previous_formation) {
  const int16_t f = s->formation;
  Vec3s field{};
  decompose_sample(sample, s->averageCount, s->history, &s->rawTemperature, &s->newCount, &field);
  if (f != previous_formation) return kCycleFormation;

  switch (dac_check(&s->dacSearch, s->history, s->newCount, &s->offsetDac, &s->hardOffset)) {
    case kDacSearchStep:
      return kCycleDacStep;
    case kDacSearchDone:
      restart_estimation(s);
      print_dac_search_message(kMessageSearchFinished);
      return kCycleDacFinished;
    case kDacSearchBegun:
      print_dac_search_message(kMessageSearchStarted);
      return kCycleDacStarted;
    default:
      break;
  }

  const int16_t drift = trunc16(s->rawTemperature - s->temperatureByForm[f]);
  if (std::abs(static_cast<int32_t>(drift)) >= kTemperatureDriftLimit) {
    restart_estimation(s);
    s->temperatureByForm[f] = s->rawTemperature;
  }

  // The library keeps LEVEL in a byte; the record's LEVEL is 0..3.
  uint8_t level = static_cast<uint8_t>(s->level);
  const int16_t accepted =
      offset_estimation_update(&s->estimation, s->history, s->newCount, 0, 1, &s->hardOffset, &level);
  s->level = level;
  if (accepted > 0) {
    s->hardOffsetByForm[f] = s->hardOffset;
    s->offsetDacByForm[f] = s->offsetDac;
    s->levelByForm[f] = s->level;
    s->temperatureByForm[f] = s->rawTemperature;
  }
  return kCycleOrientation;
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
    if (should_stop() == 1) break;
  }
  close_key_device();
}
