// What orientd-vphone writes about a run: the record's lines, the status
// lines and the summary, and the daemon's calibration as the settings file
// holds it (read with the daemon's own settings reader). The figures of the
// summary come from plain records (a scenario, a run snapshot, the stored
// calibration), so tests can feed them a small hand-made run.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vphone/backend.h"
#include "vphone/scenario.h"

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
};

// The record's CSV header and one line per report: time, reported and true
// azimuth, pitch, roll (degrees), level, temperature, accelerometer and field
// vectors, then the calibration: offset, DAC setting, raw temperature byte and
// true offset. For the combined chip the report carries the field in positions
// 3..5 and no level, temperature or accelerometer, and it has no DAC or
// temperature byte: those columns are empty.
std::string record_header();
std::string record_line(const RecordedReport& report, bool combo, const RecordCalibration& calibration);

// The offset the daemon should hold at scenario time t: for the MZ3107 the
// chip's hard-iron offset at that time's temperature in the formation of that
// time (or the one given) with the DAC setting dac, in field units
// (true_offset_field_units); for the combined chip its offset in magnetometer
// counts (dac unused).
std::array<double, 3> true_offset_at(const Scenario& scenario, double t, bool combo, const std::array<int, 3>& dac,
                                     std::optional<int> formation = std::nullopt);

// ---------------------------------------------------------------- the stored calibration

// The settings file's bytes at one moment of a run: a copy, not a parse.
struct SettingsVersion {
  double timeS = 0;                    // scenario time at which the runner saw it
  std::optional<std::string> content;  // none: no regular file at the path
};

// The bytes of the file at path, if it is a regular file (a link, a FIFO or a
// device is not followed or opened as one), read without blocking, at most
// kSettingsSnapshotMax + 1 bytes: one more than the daemon reads, so that a
// file too large for it shows as one.
inline constexpr size_t kSettingsSnapshotMax = 64 * 1024;
std::optional<std::string> snapshot_settings(const std::string& path);

// Appends the file's content at timeS to versions when it differs from the
// last version (or versions is empty), keeping at most kSettingsVersionsMax.
inline constexpr size_t kSettingsVersionsMax = 1000;
void watch_settings(const std::string& path, double timeS, std::vector<SettingsVersion>* versions);

// The daemon's calibration as its settings reader loads it.
struct StoredCalibration {
  bool found = false;  // there was a settings file; without one every value below is 0
  // Per formation: HSUC_HO_FORM%d (field units, chip axes) and HSUC_HDAC_FORM%d.
  std::array<std::array<int, 3>, 2> hardOffset{};
  std::array<std::array<int, 3>, 2> dac{};
  // x-offset0, y-offset0, z-offset0: the combined chip's offsets in its
  // magnetometer counts (z at the x/y gain).
  std::array<int, 3> comboOffset{};
  // Scenario time of the first save of new combined-chip offsets (see
  // first_combo_calibration); none when the run saved none.
  std::optional<double> firstComboCalibrationS;
};

// Loads the calibration from the settings file at path with the daemon's
// reader: load_calibration_at for the MZ3107 keys, settings_read_int (default
// 0) for the combined chip's. Reading never changes the file.
StoredCalibration read_stored_calibration(const std::string& settingsPath);

// The first version after versions[0] (the file before the daemon started)
// whose combined-chip offsets, read with the daemon's reader, are not all 0 and
// differ from those of versions[0]: the moment the daemon first saved a
// calibration of its own. None if there is no such version.
std::optional<double> first_combo_calibration(const std::vector<SettingsVersion>& versions);

// ---------------------------------------------------------------- the summary

// Reports on a hold (or lying face down) count as "holds" from this long after
// the hold begins (or the compass opens, if later): the azimuth smoothing needs
// that long to follow the move into the hold. The combined chip's smoothing
// moves 15 % per sample at ten samples a second and needs longer.
inline constexpr double kHoldSettleS = 1.0;
inline constexpr double kComboHoldSettleS = 3.0;

// One angle's errors against the truth, in degrees: over every scored report
// and over the scored reports on holds. n 0: no such report (RMS and max 0).
struct AngleErrors {
  int n = 0;
  double rms = 0;
  double max = 0;  // largest absolute error
  int holdN = 0;
  double holdRms = 0;
  double holdMax = 0;
};

struct SummaryFigures {
  double endS = 0;      // scenario time at the end of the run
  size_t reports = 0;   // reports the driver received
  double openS = 0;     // seconds the compass was open
  double rate = 0;      // reports per second of open compass; 0 when it was never open
  int dacSearches = 0;  // MZ3107
  // MZ3107: each LEVEL in the order first seen, with the time of its first report.
  std::vector<std::pair<int, double>> levelFirstSeen;
  // Reports from this time on are scored: the first report at LEVEL 2 or more
  // (MZ3107), the first calibration or else the start (combined chip). None:
  // the MZ3107 never reached LEVEL 2 and nothing is scored.
  std::optional<double> scoredFromS;
  double holdSettleS = kHoldSettleS;
  std::array<AngleErrors, 3> errors;  // azimuth, pitch, roll
  // Stored offset beside the true one, per formation for the MZ3107 (in field
  // units with the DAC the truth is counted with), in magnetometer counts for
  // the combined chip (element 0 only).
  std::array<std::array<double, 3>, 2> trueOffset{};
  std::array<std::array<int, 3>, 2> dac{};
  bool formationOneUsed = false;  // the scenario's formation profile selects formation 1
};

// The offset the daemon should find, in field units per chip axis:
// 16 * (hard-iron counts + 16 * signed DAC), signed DAC = +bits 6..0 with bit 7
// set, -bits 6..0 with it clear.
std::array<double, 3> true_offset_field_units(const Vec3d& hardCounts, const std::array<int, 3>& dac);

// Errors are reported minus true: azimuth and pitch the short way round
// (-180..180), roll as the plain difference (both lie in -90..90).
SummaryFigures summarise(const Scenario& scenario, const RunSnapshot& run, const StoredCalibration& stored);
// The summary table of a run (the figures above, as the runner prints them).
std::string format_summary(const Scenario& scenario, const RunSnapshot& run, const StoredCalibration& stored);

// One status line (no line feed) at scenario second `second`.
std::string format_status(long second, const RecordedReport* last, bool combo);

}  // namespace vphone
