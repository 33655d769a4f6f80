/*
 * Turns one magnetometer sample into an orientation and keeps the calibration up to date on the
 * way. A cycle splits the sample, runs the DAC search and the offset estimation unless a formation
 * change has suspended them, then scales the field with the current offset and computes the
 * angles. MeasureState carries everything between cycles, and the return code tells whether the
 * orientation was reached.
 */
#include "measure/measure_cycle.h"

#include <cstdlib>

#include "device/accel.h"
#include "measure/measure_state.h"
#include "messages/messages.h"

namespace {

constexpr uint8_t kTemperatureFormula = 0;
constexpr int16_t kSensitivityNominal = 800;

// Results of dac_check that end the cycle.
constexpr int16_t kDacSearchBegun = 2;
constexpr int16_t kDacSearchStep = 3;
constexpr int16_t kDacSearchDone = 4;

// Messages of the DAC search.
constexpr int kMessageSearchStarted = 0;
constexpr int kMessageSearchFinished = 1;

// Starts the estimation over from the current offset at LEVEL 0 with empty
// buffers.
void restart_estimation(MeasureState* s) { offset_estimation_reset(&s->estimation, s->hardOffset, 0, 1); }

}  // namespace

// A DAC search result of 2, 3 or 4 ends the cycle here; any other goes on to the drift check and
// the offset estimation.
int16_t calibration_steps(MeasureState* s) {
  const int16_t f = s->formation;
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
    // Makes this temperature the new reference, so that the same drift does not restart the
    // estimation again in the next cycle.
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

int16_t measure_cycle(const int16_t sample[4], MeasureState* s, int16_t previous_formation) {
  const int16_t f = s->formation;
  Vec3s field{0, 0, 0};
  decompose_sample(sample, s->averageCount, s->history, &s->rawTemperature, &s->newCount, &field);
  convert_temperature(s->rawTemperature, kTemperatureFormula, &s->temperature);

  // The caller must pass the formation of the cycle before: a value that stays different would set
  // the count anew each time and never let an orientation through.
  if (f != previous_formation) {
    s->suspendCount = kSuspendCycles;
    return kCycleFormation;
  }

  // With a count of 2, two cycles skip the calibration but still compute an orientation with the
  // stored offset; the third calibrates again.
  if (s->suspendCount > 0) {
    --s->suspendCount;
    print_suspend_count(s->suspendCount);
  } else {
    const int16_t step = calibration_steps(s);
    if (step != kCycleOrientation) return step;
  }

  scale_field(field, s->hardOffset, s->sensitivity, kSensitivityNominal, &s->magVector);
  // Saved first because compute_orientation overwrites the azimuth that the smoothing needs as its
  // previous value.
  const int16_t old_azimuth = s->azimuth;
  compute_orientation(s->magVector, s->accelVector, s->referenceVector, s->magAxisMatrix[f],
                      s->accelAxisMatrix[f], &s->azimuth, &s->inclination, &s->magMagnitude,
                      &s->accelMagnitude, &s->pitch, &s->roll, s->rotationMatrix);
  s->azimuth = smooth_azimuth(s->azimuth, old_azimuth, kAzimuthSmoothingGain);
  return kCycleOrientation;
}

// measure_cycle uses accelVector without refreshing it, so this must run before the cycle that is
// to see a new reading.
void read_accel_into_state(MeasureState* state) {
  int16_t a[3];
  read_accel(a);
  state->accelVector = Vec3s{a[0], a[1], a[2]};
}
