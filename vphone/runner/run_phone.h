// One phone as one call: a scenario and run options in, a run result out.
//
// run_phone installs the scenario in the virtual phone, starts the daemon's
// entry on a daemon thread with argv[0] "orientd" and the daemon arguments,
// and returns when the run ends: at the end of the scenario, at the duration,
// when the entry returns, when an output fails, or when a signal the daemon
// has no handler for comes. While it runs it writes the record, the trace, the
// daemon's log lines and the status lines; everything the summary prints
// comes back as data in the RunResult (runner_summary.h prints it,
// runner_json.h writes it as JSON).
//
// A process runs one phone: the daemon's process-wide values stay as its
// entry leaves them, so run_phone runs once per process. When it returns, the
// daemon's threads are held where the run's end found them (each waits in the
// virtual phone, or in the end of the run) and never go on; the caller prints
// what it needs and ends the process (_exit: nothing of the daemon must run in
// the destructors of an ordinary exit).
//
// SIGTERM, SIGINT, SIGHUP and the other signals that would end the process
// (ending_signals) are blocked in every thread from the call on and taken by
// the calling thread, which hands each to the daemon through the
// virtual phone (SIGINT is the console's stop key instead in a console run
// that reads a terminal without a script).
#pragma once

#include <signal.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "vphone/runner/recording_summary.h"
#include "vphone/runner/runner_figures.h"
#include "vphone/runner/runner_log.h"
#include "vphone/runner/runner_output.h"
#include "vphone/runner/runner_settings.h"
#include "vphone/scenario/scenario.h"

namespace vphone {

struct RunOptions {
  std::vector<std::string> daemonArgs;  // the daemon's arguments after argv[0]
  double speed = 1;                     // scenario seconds per real second; 0: unpaced
  std::optional<double> durationS;      // the run ends at this scenario time
  std::string root;                     // the phone's files; empty: a temporary folder, removed
  // The run's files (empty: none): a CSV line per report, a line per device
  // event, the daemon's log lines as liblog writes them.
  std::string record;
  std::string trace;
  std::string log;
  // One status line per scenario second: into statusFile if one is given,
  // else on standard output (standard error in a console run, unless the
  // console reads a terminal).
  bool statusLines = true;
  std::string statusFile;
};

// What the run was: a measurement on the MZ3107 or on the combined chip, the
// demo sweep ("-d", MZ3107 path only), or the bench console ("-s").
enum class RunKind { Measurement, Combo, Demo, Console };

struct RunResult {
  // The run's status: the daemon's (or the console's) own, or one of the
  // runner's (runner_exit.h); the printer's checks of its own outputs may
  // still turn it into kExitOutputFailed.
  int status = 0;
  // The daemon ran and its figures below are filled in. False when the run
  // could not start: its outputs, the root folder or the daemon's thread
  // failed (the message is printed on standard error, status says which).
  bool ran = false;
  // A signal the daemon had no handler for ended the run: the process is to
  // end as that signal ends it (the caller raises it).
  std::optional<int> signal;
  // A line for standard error after the summary (a console run the scenario's
  // end cut short), or empty.
  std::string note;

  RunKind kind = RunKind::Measurement;
  bool combo = false;    // the combined chip sits behind the compass driver
  std::string scenario;  // its name
  double endS = 0;       // scenario time at the end

  // Reports, LEVEL, the errors against the truth, the stored offset beside the
  // true one (measurement, combined chip, demo).
  SummaryFigures figures;
  // The daemon's calibration in the settings file before the daemon started
  // and at the end.
  StoredCalibration before;
  StoredCalibration after;
  // Console: per formation, the offset it should have found at the end with
  // the DAC setting stored after the run.
  std::array<std::array<double, 3>, 2> consoleTrueOffset{};
  // A real phone's recording drove the run (measurement or combined chip):
  // its figures beside the daemon's (recording_summary.h).
  std::optional<RecordingFigures> recording;

  // The daemon's log lines, counted, and the file that keeps them ("": none).
  LogTally log;
  std::string logFile;
  // The run's files, closed, with the errno of a failed write (0: none).
  Output record;
  Output trace;
  Output logOutput;
  Output statusFile;
};

RunResult run_phone(const Scenario& scenario, const RunOptions& options);

// The signals run_phone takes and hands to the daemon (blocked in every
// thread): those whose default action ends a process and that it can catch.
sigset_t ending_signals();

// Which kind a run with these daemon arguments on this phone is.
RunKind run_kind(const std::vector<std::string>& daemonArgs, bool combo);
// "measurement", "combo", "demo", "console".
const char* run_kind_name(RunKind kind);

}  // namespace vphone
