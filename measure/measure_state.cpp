/*
 * Defines the daemon's measurement record and resets a record to its defaults: it zeroes
 * everything first, then fills in the fields that must not start at zero. The zeroing also wipes
 * gain and sensitivity, so init_chip has to run after it.
 */
#include "measure/measure_state.h"

#include <cstring>

#include "device/board_id.h"

MeasureState measureState;

namespace {

// Transpose of the accelerometer's matrix for formation 1: a quarter turn about z in the opposite
// sense.
constexpr int16_t kMagAxisMatrixForm1[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
constexpr int16_t kAccelAxisMatrixForm0[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
constexpr int16_t kAccelAxisMatrixForm1[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};

}  // namespace

void init_measure_state(MeasureState* state) {
  std::memset(state, 0, sizeof *state);
  std::memcpy(state->estimationParams, kDefaultEstimationParams, sizeof state->estimationParams);
  std::memcpy(state->firstPassParams, kDefaultSelectionParams, sizeof state->firstPassParams);
  // Has to come before the next copy, which takes boardMatrix as the identification leaves it.
  identify_board();
  std::memcpy(state->magAxisMatrix[0], boardMatrix, sizeof state->magAxisMatrix[0]);
  state->averageCount = kDefaultAverageCount;
  state->referenceVector = Vec3s{0, 0, 0};
  std::memcpy(state->magAxisMatrix[1], kMagAxisMatrixForm1, sizeof state->magAxisMatrix[1]);
  std::memcpy(state->accelAxisMatrix[0], kAccelAxisMatrixForm0, sizeof state->accelAxisMatrix[0]);
  std::memcpy(state->accelAxisMatrix[1], kAccelAxisMatrixForm1, sizeof state->accelAxisMatrix[1]);
}
