// The figures of a run: its reports tallied as they come, scored against the
// truth, and the summary's figures made from them.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vphone/phone/backend.h"
#include "vphone/runner/runner_settings.h"
#include "vphone/scenario/scenario.h"

namespace vphone {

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

// Whether the scenario's formation profile ever selects formation 1.
bool formation_one_used(const Scenario& scenario);

ReportTally new_tally(bool combo);
// Counts one report (in the order the driver received them).
void tally_report(ReportTally* tally, const Scenario& scenario, const RecordedReport& report);
// Scores the pending reports sent before `now` (kNoWake: all of them).
void tally_settle(ReportTally* tally, const Scenario& scenario, Micros now);

struct SummaryFigures {
  bool recorded = false;  // a real phone's recording drove the run: there is no truth to score against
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

// The figures of a run from its tally (settled: tally_settle with kNoWake) and
// its snapshot (the time, the opens, the DAC searches, the chip; its reports
// are not looked at). Errors are reported minus true: azimuth and pitch the
// short way round (-180..180), roll as the plain difference (both lie in
// -90..90); a report is on a hold from holdSettleS after the later of the
// hold's start and its own open (the daemon's smoothing starts afresh there).
SummaryFigures summarise(const Scenario& scenario, const RunSnapshot& run, const ReportTally& tally,
                         const StoredCalibration& stored);

}  // namespace vphone
