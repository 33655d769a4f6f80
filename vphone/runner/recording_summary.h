// What a recording run shows: the recording's own figures (sphere fit,
// coverage, gaps, the phone's offset and declination) beside the daemon's
// (its stored offset, the field's magnitude after it, its angles against the
// phone's own orientation).
//
// Offsets are in microtesla on the recording's own device axes (x toward the
// right edge, y toward the top, z out of the screen), as the recording's
// files and notes give them. The phone's yaw is against true north and the
// daemon's azimuth against magnetic north: the declination the recording
// implies (recorded_declination) is taken off the phone's azimuth before the
// differences are scored. Differences are the daemon's minus the phone's:
// azimuth and pitch the short way round, roll plainly; the median and the
// 95th percentile are of their absolute values.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "vphone/model/recorded_world.h"
#include "vphone/model/recorded_world_fit.h"
#include "vphone/runner/runner_figures.h"
#include "vphone/runner/runner_settings.h"
#include "vphone/scenario/scenario.h"

namespace vphone {

// One report of a recording run: its time and the daemon's angles (degrees),
// with the phone's own orientation then, if the recording has one.
struct RecordingReport {
  Micros time = 0;
  std::array<double, 3> angles{};  // azimuth, pitch, roll
  std::optional<Attitude> phone;
};

struct DifferenceStats {
  int n = 0;
  double rms = 0;
  double median = 0;  // of |difference|
  double p95 = 0;     // of |difference|
};

struct RecordingFigures {
  std::string folder;
  std::string platform;
  size_t fieldSamples = 0;
  size_t accelSamples = 0;
  double lengthS = 0;      // first to last raw field sample
  double fieldRateHz = 0;  // raw field samples per second
  std::vector<RecordedGap> gaps;
  SphereFit fit;           // centre on the recording's axes
  int coverageCells = 0;   // of kCoverageCells
  double fitSpread = 0;    // magnitude spread after the fit's centre
  // The daemon's stored offset (none: it stored none).
  std::optional<Vec3d> daemonOffset;
  std::optional<double> daemonToFit;   // its distance from the fit's centre
  std::optional<double> daemonSpread;  // magnitude spread after it
  // The phone's own offset (none: the recording has no calibrated field).
  std::optional<Vec3d> phoneOffset;
  std::optional<double> daemonToPhone;
  std::optional<double> fitToPhone;
  std::optional<double> declinationDeg;  // east; none without orientation and calibrated field
  // Against the phone's orientation, from scoredFromS (the first LEVEL >= 2
  // or the combined chip's first calibration); none: nothing scored.
  std::optional<double> scoredFromS;
  std::array<DifferenceStats, 3> differences;       // azimuth, pitch, roll
  std::array<DifferenceStats, 3> stillDifferences;  // those reports on still stretches (held_still)
  int stillReports = 0;                              // scored reports on still stretches
};

// The daemon's stored offset in microtesla on the recording's axes: the
// MZ3107's formation-0 offset and DAC setting through the chip's mounting and
// sensitivity, or the combined chip's offsets through its gain and axes. None
// when there is no settings file, or the MZ3107's LEVEL is 0 (no offset).
std::optional<Vec3d> stored_offset_micro_tesla(const Scenario& scenario, bool combo, const StoredCalibration& stored);

RecordingFigures recording_figures(const RecordedWorld& world, const std::vector<RecordingReport>& reports,
                                   std::optional<double> scoredFromS, std::optional<Vec3d> daemonOffset);

// A recording's run as its reports come: each report's angles beside the
// phone's own (ten a second: a few thousand even for a long recording).
void note_recording_report(std::vector<RecordingReport>* reports, const RecordedReport& report);
// The figures of a finished recording's run (none for a scenario without a
// recording): scored from the first LEVEL >= 2 of figures (MZ3107) or the
// first calibration stored (combined chip), against the offset stored.
std::optional<RecordingFigures> recording_run_figures(const Scenario& scenario, bool combo,
                                                      const std::vector<RecordingReport>& reports,
                                                      const SummaryFigures& figures, const StoredCalibration& stored);

// The summary's lines for a recording (each ending in a line feed).
std::string format_recording_summary(const RecordingFigures& figures);
// The same as JSON (null for a figure the run does not have).
nlohmann::json recording_json(const RecordingFigures& figures);
// Reads back what recording_json wrote. False with *error naming the field on
// anything else.
bool recording_from_json(const nlohmann::json& j, RecordingFigures* out, std::string* error);

}  // namespace vphone
