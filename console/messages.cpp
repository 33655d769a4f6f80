/*
 * Turns message ids and measurement fields into lines on standard output. An id goes through one
 * bounds-checked table lookup that answers nullptr for a gap or an id outside the table, and the
 * printing functions turn that into a line showing the id in hex. The status printers only read
 * the state they are given, and nothing is kept between calls.
 */
#include "console/messages.h"

#include <cstdio>

#include "measure/measure_state.h"

namespace {

// Error texts by id; nullptr where an id has no text. Several texts end in a
// line feed of their own, so that printed as a line they leave an empty line.
constexpr const char* kErrorTexts[] = {
    "Input device name is invalid.\n",
    "Device initialization failed.\n",
    "Failed to initialization of MZ3107 parameters.\n",
    "Failed to load parameters from file.\n",
    "Factory shipment test was ABORTED.",
    nullptr,
    "Selected operation mode is invalid.\n",
    "Failed to initialize MZ3107.\n",
    "Do not change formation during calibration.\n",
    "Measuring process was failed with some reason.\n",
};

constexpr const char* kDacSearchTexts[] = {
    "DAC Search algorithm is started.",
    "DAC Search algorithm is finished.",
};

constexpr const char* kAccelStepTexts[] = {
    "[01] Hold the sensor box horizontally.",
    "[02] Tilt +90 degrees in pitch direction.",
    "[03] Tilt +90 degrees in roll direction.",
    "[04] Calibration done.",
};

// Text of id in table, or nullptr when the id has none.
template <size_t N>
const char* lookup(const char* const (&table)[N], long long id) {
  // The id arrives as long long so that int and unsigned callers both compare by value: -1 fails
  // the first test, and 0xFFFFFFFF stays 4294967295 and fails the second. Both tests must come
  // before the indexing.
  return id >= 0 && id < static_cast<long long>(N) ? table[id] : nullptr;
}

void print_line(const char* text) { std::printf("%s\n", text); }

void print_message(const char* text, int id) {
  if (text != nullptr) {
    print_line(text);
  } else {
    // The cast prints a negative id as its bit pattern: -1 gives 0xFFFFFFFF.
    std::printf("Unknown Message ID(0x%X).\n", static_cast<unsigned>(id));
  }
}

// Name of the offset estimation's parameter set as the status line gives it.
const char* parameter_set_name(int16_t set) { return set == 1 ? "Normal" : "Small"; }

// Angle in 1/64 degree as degrees.
double degrees(int16_t angle) { return angle * 0.015625; }

}  // namespace

void print_error(unsigned id) {
  // Id 5 lies inside the table but holds nullptr, so it takes the else branch just as id 10 does.
  if (const char* text = lookup(kErrorTexts, id)) {
    print_line(text);
  } else {
    std::printf("Unknown Error ID(0x%X).\n\n", id);
  }
}

void print_dac_search_message(int id) { print_message(lookup(kDacSearchTexts, id), id); }

void print_accel_step(int id) { print_message(lookup(kAccelStepTexts, id), id); }

void print_suspend_count(int16_t count) { std::printf("Suspend cycle count = %d\n", count); }

void print_accel_calibration(const MeasureState* state) {
  // Padding both labels to ten columns keeps the x, y and z values of the two lines aligned.
  std::printf("%-10s", "AOFFSET:");
  std::printf("x=%5d,y=%5d,z=%5d\n", state->accelOffset.x, state->accelOffset.y, state->accelOffset.z);
  std::printf("%-10s", "ASENSE:");
  std::printf("x=%5d,y=%5d,z=%5d\n", state->accelSensitivity.x, state->accelSensitivity.y,
              state->accelSensitivity.z);
}

void print_offset_status(const MeasureState* state) {
  if (state->level == 0) {
    std::printf("FORMATION=%2d, LEVEL= 0 (UNSOLVED)\n", state->formation);
  } else {
    // Any paramSet other than 1 is named "Small" here, whereas print_measurement leaves its line
    // out for values other than 0 and 1.
    std::printf("FORMATION=%2d, LEVEL=%2d, ZELO Parameter Set:%s offset is determined\n", state->formation,
                static_cast<int>(state->level), parameter_set_name(state->estimation.paramSet));
  }
}

void print_measurement(const MeasureState* state) {
  std::printf("FORMATION = %d\n", state->formation);
  std::printf("GS_X=%d, GS_Y=%d, GS_Z=%d\n", state->accelVector.x, state->accelVector.y, state->accelVector.z);
  std::printf("M_X=%d, M_Y=%d, M_Z=%d\n", state->magVector.x, state->magVector.y, state->magVector.z);
  // The angles are in 1/64 degree: 5760 * 0.015625 prints as 90.0.
  std::printf("THETA=%4.1f, PITCH=%4.1f, ROLL=%4.1f\n", degrees(state->azimuth), degrees(state->pitch),
              degrees(state->roll));
  std::printf("RUDDER=%d\n", static_cast<int>(state->level));
  if (state->estimation.paramSet == 0) {
    print_line("ZELO Parameter Set:Small");
  } else if (state->estimation.paramSet == 1) {
    print_line("ZELO Parameter Set:Normal");
  }
  std::printf("\n");
}
