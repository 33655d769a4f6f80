// orientd-vphone: runs the daemon on the virtual phone.
//
//   orientd-vphone [options] [-- daemon arguments]
//
// Loads the scenario and runs one phone (run_phone.h: the root folder, the
// daemon's entry on a daemon thread with argv[0] "orientd" and the daemon
// arguments, a status line per scenario second on standard output). At the end
// of the scenario, at --duration, or when the entry returns, it prints the
// summary from the run's result (to standard output, or to the file of
// --summary), writes the result as JSON with --summary-json (runner_json.h),
// and the process ends with 0 (or the entry's result; 75 for a console run
// that the scenario's end cut short). In a console run ("-s")
// the status lines and the summary go to standard error, so that standard
// output holds the console's dialogue alone.
//
// SIGTERM, SIGINT and SIGHUP are blocked in every thread and taken by the
// runner's main thread, which hands each to the daemon through the virtual
// phone (Ctrl-C is the stop key instead in a console run that reads a
// terminal without a script). A signal the daemon has no handler for ends the
// process as that signal would, after the temporary root is removed.
#pragma once

#include "vphone/runner/runner_exit.h"
#include "vphone/runner/runner_figures.h"
#include "vphone/runner/runner_record.h"
#include "vphone/runner/runner_summary.h"
#include "vphone/runner/runner_settings.h"
#include "vphone/runner/runner_status.h"
#include "vphone/runner/runner_truth.h"

namespace vphone {

// The whole program; returns its exit status (or does not return: the end of a
// scenario ends the process from the thread that found it).
int runner_main(int argc, char** argv);

}  // namespace vphone
