/*
 * Formats the accelerometer calibration, the offset status and one measurement as text, reading
 * the record without changing it. Angles become degrees only here, while the other values appear
 * in the record's own units.
 */
#include "measure/printers.h"

#include <cstdio>

#include "measure/measure_state.h"
#include "messages/messages.h"

namespace {

// Name of the offset estimation's parameter set as the status line gives it.
const char* parameter_set_name(int16_t set) { return set == 1 ? "Normal" : "Small"; }

// Angle in 1/64 degree as degrees.
double degrees(int16_t angle) { return angle * 0.015625; }

}  // namespace

void print_accel_calibration(const MeasureState* state) {
  // Padding both labels to ten characters lines up the x, y and z columns of the two rows.
  std::printf("%-10s", "AOFFSET:");
  std::printf("x=%5d,y=%5d,z=%5d\n", state->accelOffset.x, state->accelOffset.y, state->accelOffset.z);
  std::printf("%-10s", "ASENSE:");
  std::printf("x=%5d,y=%5d,z=%5d\n", state->accelSensitivity.x, state->accelSensitivity.y,
              state->accelSensitivity.z);
}

void print_offset_status(const MeasureState* state) {
  // At LEVEL 0 no offset is determined, so no parameter set is named.
  if (state->level == 0) {
    std::printf("FORMATION=%2d, LEVEL= 0 (UNSOLVED)\n", state->formation);
  } else {
    std::printf("FORMATION=%2d, LEVEL=%2d, ZELO Parameter Set:%s offset is determined\n", state->formation,
                static_cast<int>(state->level), parameter_set_name(state->estimation.paramSet));
  }
}

void print_measurement(const MeasureState* state) {
  std::printf("FORMATION = %d\n", state->formation);
  std::printf("GS_X=%d, GS_Y=%d, GS_Z=%d\n", state->accelVector.x, state->accelVector.y, state->accelVector.z);
  std::printf("M_X=%d, M_Y=%d, M_Z=%d\n", state->magVector.x, state->magVector.y, state->magVector.z);
  // An azimuth of 5760 is 5760 / 64 = 90 degrees and prints as 90.0.
  std::printf("THETA=%4.1f, PITCH=%4.1f, ROLL=%4.1f\n", degrees(state->azimuth), degrees(state->pitch),
              degrees(state->roll));
  // The number after RUDDER is LEVEL, the same value the driver's report carries.
  std::printf("RUDDER=%d\n", static_cast<int>(state->level));
  // A set other than 0 or 1 prints no line here.
  if (state->estimation.paramSet == 0) {
    print_line("ZELO Parameter Set:Small");
  } else if (state->estimation.paramSet == 1) {
    print_line("ZELO Parameter Set:Normal");
  }
  std::printf("\n");
}
