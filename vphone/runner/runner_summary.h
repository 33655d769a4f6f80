// The summaries the runner prints.
#pragma once

#include <array>
#include <string>

#include "vphone/runner/run_phone.h"
#include "vphone/runner/runner_figures.h"
#include "vphone/runner/runner_settings.h"
#include "vphone/scenario/scenario.h"

namespace vphone {

// The summaries the runner prints, each beginning with the line
// "== orientd-vphone summary: scenario NAME, T s of scenario time ==" (NAME:
// the scenario's name).
// A measurement: reports, DAC searches and LEVEL (MZ3107) or the first
// calibration (combined chip), the errors against the truth, the stored
// offset beside the true one.
std::string format_summary(const std::string& scenario, const SummaryFigures& figures, bool combo,
                           const StoredCalibration& stored);
// The demo sweep ("-d"), whose orientations are no measurements: the reports
// and their rate.
std::string format_demo_summary(const std::string& scenario, const SummaryFigures& figures);
// The bench console ("-s"): its exit status and what it means, and the
// stored calibration before the run and after it (formation 1 too when the
// formation profile selects it); beside an offset the console determined
// (LEVEL 1 or more after the run), the true one at the end with the stored DAC
// setting (trueOffset, per formation).
std::string format_console_summary(const std::string& scenario, double endS, int status,
                                   const StoredCalibration& before, const StoredCalibration& after,
                                   bool formationOneUsed, const std::array<std::array<double, 3>, 2>& trueOffset);
// What an exit status of the console means, for its summary ("" for one it
// never gives).
std::string console_status_meaning(int status);

// The summary of a run as the runner prints it, from its result alone: the
// summary of its kind, then the daemon's log lines.
std::string format_run_summary(const RunResult& result);

}  // namespace vphone
