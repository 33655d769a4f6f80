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

#include "vphone/phone/backend.h"
#include "vphone/scenario/scenario.h"

namespace vphone {

// The runner's own exit statuses, apart from every status of the daemon and
// the console (0 to 5, 255), in the BSD convention of sysexits.h.
inline constexpr int kExitUsage = 64;          // a usage error: an option, a value, an argument
inline constexpr int kExitScenario = 65;       // the scenario cannot be loaded, or the root folder prepared
inline constexpr int kExitNoThread = 71;       // the daemon's thread cannot be started
inline constexpr int kExitOutputFailed = 74;   // an output of the runner cannot be written
inline constexpr int kExitScenarioEnded = 75;  // a console run that the scenario's end cut short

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

// The bytes of the file at path, if it is a regular file (a link, a FIFO or a
// device is not followed or opened as one), read without blocking, at most
// kSettingsSnapshotMax + 1 bytes: one more than the daemon reads, so that a
// file too large for it shows as one.
inline constexpr size_t kSettingsSnapshotMax = 64 * 1024;
std::optional<std::string> snapshot_settings(const std::string& path);

// The settings file over a combined-chip run, as far as the summary needs it:
// the moment the daemon first saved a calibration of its own. Only the content
// last seen is kept.
struct SettingsWatch {
  bool started = false;                // the file before the daemon started has been seen
  std::optional<std::string> last;     // the content last seen (none: no regular file)
  std::array<int, 3> before{};         // its combined-chip offsets before the daemon started
  // Scenario time of the first content whose combined-chip offsets, read with
  // the daemon's reader, are not all 0 and differ from those before: the first
  // save of new offsets. None while there is no such content.
  std::optional<double> firstComboCalibrationS;
};

// The file's content at timeS (none: no regular file there): the first call
// gives the file before the daemon started, each later one counts when the
// content differs from the one before.
void note_settings(SettingsWatch* watch, double timeS, std::optional<std::string> content);
// Looks at the file at path (snapshot_settings) and notes what it holds.
void watch_settings(const std::string& path, double timeS, SettingsWatch* watch);

// The daemon's calibration as its settings reader loads it.
struct StoredCalibration {
  bool found = false;  // there was a settings file; without one every value below is 0
  // Per formation: HSUC_HO_FORM%d (field units, chip axes), HSUC_HDAC_FORM%d
  // and the LEVEL, HSUC_HDST_FORM%d.
  std::array<std::array<int, 3>, 2> hardOffset{};
  std::array<std::array<int, 3>, 2> dac{};
  std::array<int, 2> level{};
  // AS and AO: the accelerometer's sensitivity (256 when the file has none)
  // and offset from the console's accelerometer calibration.
  std::array<int, 3> accelSensitivity{};
  std::array<int, 3> accelOffset{};
  // x-offset0, y-offset0, z-offset0: the combined chip's offsets in its
  // magnetometer counts (z at the x/y gain).
  std::array<int, 3> comboOffset{};
  // Scenario time of the first save of new combined-chip offsets (see
  // SettingsWatch); none when the run saved none.
  std::optional<double> firstComboCalibrationS;
};

// Loads the calibration from the settings file at path with the daemon's
// reader: load_calibration_at for the MZ3107 keys, settings_read_int (default
// 0) for the combined chip's. Reading never changes the file.
StoredCalibration read_stored_calibration(const std::string& settingsPath);

// ---------------------------------------------------------------- the summary

// Reports on a hold count as "holds" (and those on a face-down rest as the
// rest's) from this long after it begins (or the compass opens, if later):
// the azimuth smoothing needs that long to follow the move into it. The
// combined chip's smoothing moves 15 % per sample at ten samples a second and
// needs longer.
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
  // Over the scored reports on face-down rests (from holdSettleS after each
  // begins), which the holds leave out.
  int faceDownN = 0;
  double faceDownRms = 0;
  double faceDownMax = 0;
};

// Sums of errors, added one report at a time.
struct ErrorSums {
  int n = 0;
  double sumSq = 0;
  double maxAbs = 0;
};
// Azimuth, pitch and roll over the scored reports, over those on holds and
// over those on face-down rests.
struct ScoreSums {
  std::array<ErrorSums, 3> all;
  std::array<ErrorSums, 3> hold;
  std::array<ErrorSums, 3> faceDown;
};

// What the summary needs of the reports, gathered as they come, so that a run
// of any length keeps only this. A report is scored once the clock has passed
// its time (tally_settle): by then the runner has seen a settings file saved at
// that time, and the reports of that instant count from a calibration saved in
// it.
struct ReportTally {
  bool combo = false;
  double holdSettleS = kHoldSettleS;
  size_t reports = 0;
  // MZ3107: each LEVEL in the order first seen, with the time of its first
  // report, and the first report at LEVEL 2 or more.
  std::vector<std::pair<int, double>> levelFirstSeen;
  std::optional<double> levelTwoS;
  // Combined chip: the first save of new offsets (the runner's SettingsWatch).
  std::optional<double> comboCalibrationS;
  ScoreSums scored;  // from levelTwoS (MZ3107), from comboCalibrationS (combined chip)
  ScoreSums every;   // combined chip: every report, scored when it saved no calibration
  std::vector<RecordedReport> pending;  // the reports of the latest instant, not yet scored
};

ReportTally new_tally(bool combo);
// Counts one report (in the order the driver received them).
void tally_report(ReportTally* tally, const Scenario& scenario, const RecordedReport& report);
// Scores the pending reports sent before `now` (kNoWake: all of them).
void tally_settle(ReportTally* tally, const Scenario& scenario, Micros now);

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

// The figures of a run from its tally (settled: tally_settle with kNoWake) and
// its snapshot (the time, the opens, the DAC searches, the chip; its reports
// are not looked at). Errors are reported minus true: azimuth and pitch the
// short way round (-180..180), roll as the plain difference (both lie in
// -90..90); a report is on a hold from holdSettleS after the later of the
// hold's start and its own open (the daemon's smoothing starts afresh there).
SummaryFigures summarise(const Scenario& scenario, const RunSnapshot& run, const ReportTally& tally,
                         const StoredCalibration& stored);

// The summaries the runner prints, each beginning with the line
// "== orientd-vphone summary: scenario NAME, T s of scenario time ==".
// A measurement: reports, DAC searches and LEVEL (MZ3107) or the first
// calibration (combined chip), the errors against the truth, the stored
// offset beside the true one.
std::string format_summary(const Scenario& scenario, const SummaryFigures& figures, bool combo,
                           const StoredCalibration& stored);
// The demo sweep ("-d"), whose orientations are no measurements: the reports
// and their rate.
std::string format_demo_summary(const Scenario& scenario, const SummaryFigures& figures);
// The bench console ("-s"): its exit status and what it means, and the
// stored calibration before the run and after it; beside an offset the
// console determined (LEVEL 1 or more after the run), the true one at the end
// with the stored DAC setting.
std::string format_console_summary(const Scenario& scenario, double endS, int status,
                                   const StoredCalibration& before, const StoredCalibration& after);
// What an exit status of the console means, for its summary ("" for one it
// never gives).
std::string console_status_meaning(int status);

// One status line (no line feed) at scenario second `second`.
std::string format_status(long second, const RecordedReport* last, bool combo);

}  // namespace vphone
