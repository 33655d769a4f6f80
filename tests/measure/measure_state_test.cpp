// Defaults of the measurement state.
#include <gtest/gtest.h>

#include <cstring>

#include "device/board_id.h"
#include "measure/measure_state.h"

namespace {

// Checks the values init_measure_state leaves in a record, first with no board matrix supplied and
// then with one. Both tests work through the shared board variables, so each resets them, sets
// boardIdentified before the call and resets them again afterwards, leaving nothing behind for the
// next test.
TEST(MeasureStateInit, DefaultsWithoutBoardInformation) {
  reset_board_identification();
  boardIdentified = 1;  // nothing to read: the matrix for other boards stays
  MeasureState s;
  // A non-zero fill makes a field that the initialisation skips show up as 0x5A5A in the
  // comparisons below.
  std::memset(&s, 0x5A, sizeof s);
  init_measure_state(&s);
  reset_board_identification();

  const int16_t mag0[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  const int16_t mag1[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  const int16_t accel0[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const int16_t accel1[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_EQ(std::memcmp(s.magAxisMatrix[0], mag0, sizeof mag0), 0);
  EXPECT_EQ(std::memcmp(s.magAxisMatrix[1], mag1, sizeof mag1), 0);
  EXPECT_EQ(std::memcmp(s.accelAxisMatrix[0], accel0, sizeof accel0), 0);
  EXPECT_EQ(std::memcmp(s.accelAxisMatrix[1], accel1, sizeof accel1), 0);
  EXPECT_EQ(s.averageCount, 4);
  EXPECT_EQ(std::memcmp(s.estimationParams, kDefaultEstimationParams, sizeof s.estimationParams), 0);
  EXPECT_EQ(std::memcmp(s.firstPassParams, kDefaultSelectionParams, sizeof s.firstPassParams), 0);

  // Everything else is zero: compare with a record built the same way by hand.
  MeasureState expected;
  // Clearing the whole record first matters because the final memcmp also covers padding. The
  // matrices and parameters are copied from s, since they were checked above, so that comparison
  // tests only the remaining bytes.
  std::memset(&expected, 0, sizeof expected);
  std::memcpy(expected.magAxisMatrix, s.magAxisMatrix, sizeof expected.magAxisMatrix);
  std::memcpy(expected.accelAxisMatrix, s.accelAxisMatrix, sizeof expected.accelAxisMatrix);
  std::memcpy(expected.estimationParams, s.estimationParams, sizeof expected.estimationParams);
  std::memcpy(expected.firstPassParams, s.firstPassParams, sizeof expected.firstPassParams);
  expected.averageCount = 4;
  EXPECT_EQ(std::memcmp(&s, &expected, sizeof s), 0);
}

TEST(MeasureStateInit, IdentifiedBoardSetsFormationZerosMatrix) {
  reset_board_identification();
  boardIdentified = 1;
  // Must follow the reset and precede init_measure_state, which takes formation 0's matrix from
  // here.
  std::memcpy(boardMatrix, kBoardMatrixK3200, sizeof boardMatrix);
  MeasureState s;
  init_measure_state(&s);
  reset_board_identification();
  EXPECT_EQ(std::memcmp(s.magAxisMatrix[0], kBoardMatrixK3200, sizeof boardMatrix), 0);
}

}  // namespace
