// The record of a run: one CSV line per report beside the truth, with the
// daemon's calibration columns read from its own state.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vphone/phone/backend.h"
#include "vphone/scenario/scenario.h"

namespace vphone {

// The daemon's calibration at the moment it sent a report, beside the truth:
// the record's last columns.
struct RecordCalibration {
  // MZ3107: the hard-iron offset in use (field units, chip axes); combined
  // chip: its offsets (magnetometer counts, z at the x/y gain).
  std::array<int, 3> offset{};
  std::optional<std::array<int, 3>> dac;  // MZ3107: the DAC setting, 0..255 per axis
  std::optional<int> rawTemperature;      // MZ3107: the chip's temperature byte of the sample
  std::array<double, 3> trueOffset{};     // the offset the daemon should hold then (see true_offset_at)
  bool noTruth = false;                   // a recording's run: no true angles or offset
};

// The record's CSV header and one line per report: time, reported and true
// azimuth, pitch, roll (degrees), level, temperature, accelerometer and field
// vectors, then the calibration: offset, DAC setting, raw temperature byte and
// true offset, and last the phone's own azimuth (true north), pitch and roll
// where a recording has them (empty otherwise). A recording's run leaves the
// true angles and offset empty. For the combined chip the report carries the field in positions
// 3..5 and no level, temperature or accelerometer, and it has no DAC or
// temperature byte: those columns are empty.
std::string record_header();
std::string record_line(const RecordedReport& report, bool combo, const RecordCalibration& calibration);

// The daemon's calibration when it sent report, beside the truth: the MZ3107's
// offset in use, DAC setting and temperature byte (measureState), or the
// combined chip's offsets (comboState). Call it only from the report sink,
// on the thread that sent the report.
RecordCalibration calibration_at_report(const Scenario& scenario, const RecordedReport& report, bool combo);

}  // namespace vphone
