/*
 * Drives the chip one measurement at a time and carries out what the cycle's result code asks for.
 * A run starts by loading the formation's stored calibration into the working fields and the
 * registers. Each pass then triggers a measurement, waits, reads temperature and field, and hands
 * them to measure_cycle with the formation of the pass before. An orientation is reported, a DAC
 * code updates the chip, and a formation change begins the run again.
 */
#include "measure/measurement_loop.h"

#include "device/key_stop.h"
#include "device/process_state.h"
#include "measure/measure_cycle.h"
#include "measure/measure_state.h"
#include "measure/printers.h"
#include "measure/registers.h"

std::atomic<int16_t> formationSelector{0};

namespace {

// Low byte of a register value held in an int16.
uint8_t low_byte(int32_t v) { return static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xFFu); }

}  // namespace

void write_dac(const MeasureState* s) {
  const uint8_t dac[3] = {low_byte(s->offsetDac.x), low_byte(s->offsetDac.y), low_byte(s->offsetDac.z)};
  write_registers(kRegDac, dac, 3);
}

OrientationReport make_orientation_report(const MeasureState* s) {
  OrientationReport r{};
  r.values[0] = s->azimuth;
  r.values[1] = s->pitch;
  r.values[2] = s->roll;
  r.values[3] = s->temperature;
  r.values[4] = trunc16(s->level);
  r.values[5] = 3;
  r.values[6] = s->accelVector.x;
  r.values[7] = s->accelVector.y;
  r.values[8] = s->accelVector.z;
  r.values[9] = s->magVector.x;
  r.values[10] = s->magVector.y;
  r.values[11] = s->magVector.z;
  return r;
}

void send_report(const MeasureState* s) {
  if (consoleMode != 0) {
    print_measurement(s);
    return;
  }
  const OrientationReport r = make_orientation_report(s);
  send_orientation_report(&r);
}

int16_t begin_measurement(MeasureState* s) {
  const int16_t f = s->formation;
  s->hardOffset = s->hardOffsetByForm[f];
  s->offsetDac = s->offsetDacByForm[f];
  s->level = s->levelByForm[f];
  s->rawTemperature = s->temperatureByForm[f];

  // The gain registers (0xE4..0xE6) directly follow the DAC registers (0xE1..0xE3), so one
  // transfer of six, the most a transfer holds, sets both.
  const uint8_t registers[6] = {low_byte(s->offsetDac.x), low_byte(s->offsetDac.y), low_byte(s->offsetDac.z),
                                low_byte(s->gain[0]),     low_byte(s->gain[1]),     low_byte(s->gain[2])};
  write_registers(kRegDac, registers, 6);

  clear_sample_history(s->history);
  // The search and the estimation start from the working fields, so the slots must have been
  // restored above.
  dac_search_init(&s->dacSearch, s->offsetDac, kDacStepSize);
  offset_estimation_init(&s->estimation, s->estimationParams, s->firstPassParams, kRunParameterSet, s->hardOffset,
                         static_cast<uint8_t>(s->level));
  return 1;
}

void measurement_loop(MeasureState* s) {
  s->formation = formationSelector.load(std::memory_order_relaxed);
  // Equal at the start, so the first cycle sees no formation change.
  int16_t previous_formation = s->formation;
  begin_measurement(s);
  for (;;) {
    const uint8_t measure = kModeMeasure;
    write_registers(kRegMode, &measure, 1);
    wait_measurement();
    uint8_t raw[4];
    read_registers(kRegTemperature, raw, 4);
    const int16_t sample[4] = {raw[0], raw[1], raw[2], raw[3]};
    read_accel_into_state(s);

    // Loaded once per pass: the cycle and the next pass's comparison then use the same value even
    // if another thread changes the selector meanwhile.
    s->formation = formationSelector.load(std::memory_order_relaxed);
    const int16_t result = measure_cycle(sample, s, previous_formation);
    previous_formation = s->formation;

    switch (result) {
      case kCycleOrientation:
        send_report(s);
        sleep_ms(kCycleSleepMs);
        break;
      case kCycleDacStarted:
      case kCycleDacStep:
      case kCycleDacFinished:
        // The chip needs the new setting before the next sample. There is no pause here, so the
        // next measurement follows at once.
        write_dac(s);
        break;
      case kCycleFormation:
        begin_measurement(s);
        sleep_ms(kCycleSleepMs);
        break;
      default:
        break;
    }
    // Tested after the result is handled, so a run completes at least one cycle.
    if (should_stop() == 1) break;
  }
  close_key_device();
}
