// The measurement state of the MZ3107 path: the one record that the measurement
// loop, the compass library, the calibration file and the console work on.
//
// Magnetic values are in the library's field unit, angles in 1/64 degree. A
// formation (index 0 or 1) is one configuration of the device with its own axis
// matrices and calibration slots; the working fields hold the current
// formation's values.
#pragma once

#include <cstdint>

#include "compasslib/compass.h"

inline constexpr int kFormationCount = 2;
// History entries averaged by the decomposition after initialisation.
inline constexpr int16_t kDefaultAverageCount = 4;

struct MeasureState {
  Vec3s hardOffset;                          // hard-iron offset in use
  Vec3s hardOffsetByForm[kFormationCount];   // per formation
  int16_t sensitivity[3];                    // per-axis sensitivity from the adjustment bytes
  uint16_t gain[3];                          // per-axis gain register value
  Vec3s offsetDac;                           // DAC setting now in the chip, 0..255 per axis
  Vec3s offsetDacByForm[kFormationCount];    // per formation
  Vec3s history[kHistorySize];               // sample history, newest first
  int16_t newCount;                          // new samples since the last cycle
  Vec3s magVector;                           // offset-corrected, scaled field vector
  EstimationParams estimationParams[2][3];   // [set][level], set "Small" first
  EstimationParams firstPassParams[3];       // selection pass, one per level
  DacSearchState dacSearch;
  OffsetEstimationState estimation;
  int32_t level;                             // LEVEL of the current formation, 0..3
  int32_t levelByForm[kFormationCount];
  int16_t formation;                         // formation of the latest cycle
  int16_t suspendCount;                      // cycles before DAC check and estimation run again
  int16_t averageCount;                      // history entries averaged by the decomposition
  Vec3s referenceVector;                     // all zero: plain azimuth
  int16_t magAxisMatrix[kFormationCount][9];
  int16_t azimuth;
  int16_t inclination;
  int16_t magMagnitude;
  int16_t accelMagnitude;
  int16_t pitch;
  int16_t roll;
  int16_t rotationMatrix[9];
  int16_t rawTemperature;                    // chip temperature byte of the latest sample
  int16_t temperatureByForm[kFormationCount];
  int16_t temperature;                       // converted temperature
  Vec3s accelOffset;                         // "AOFFSET:"
  Vec3s accelSensitivity;                    // "ASENSE:"
  Vec3s accelVector;                         // accelerometer reading, 720 per g
  int16_t accelAxisMatrix[kFormationCount][9];
};

// Brings the record to its defaults: all zero, the estimation's parameter
// tables, the averaging count 4 and the axis matrices (formation 0's
// magnetometer matrix from board identification, which runs here).
void init_measure_state(MeasureState* state);

// The daemon's one record, for the life of the process. The console works on
// an instance of its own.
extern MeasureState measureState;
