// What orientd-vphone writes about a run: the record's lines, the status
// lines and the summary, and the daemon's calibration as the settings file
// holds it. Free of the daemon, so tests can check them directly.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "vphone/backend.h"
#include "vphone/scenario.h"

namespace vphone {

// The record's CSV header and one line per report: time, reported and true
// azimuth, pitch, roll (degrees), level, temperature, accelerometer and field
// vectors. For the combined chip the report carries the field in positions
// 3..5 and no level, temperature or accelerometer: those columns are empty.
std::string record_header();
std::string record_line(const RecordedReport& report, bool combo);

// The daemon's calibration as the settings file holds it (formation 0).
struct StoredCalibration {
  std::optional<std::array<int, 3>> hardOffset;  // HSUC_HO_FORM0.x/.y/.z, field units
  std::optional<std::array<int, 3>> dac;         // HSUC_HDAC_FORM0.x/.y/.z
  std::optional<std::array<int, 3>> comboOffset; // x-offset0, y-offset0, z-offset0
};
StoredCalibration read_stored_calibration(const std::string& settingsPath);

// The offset the daemon should find, in field units per chip axis:
// 16 * (hard-iron counts + 16 * signed DAC), signed DAC = +bits 6..0 with bit 7
// set, -bits 6..0 with it clear.
std::array<double, 3> true_offset_field_units(const Vec3d& hardCounts, const std::array<int, 3>& dac);

// The summary table of a run.
std::string format_summary(const Scenario& scenario, const RunSnapshot& run, const StoredCalibration& stored);

// One status line (no line feed) at scenario second `second`.
std::string format_status(long second, const RecordedReport* last, bool combo);

}  // namespace vphone
