// The run of orientd-vphone: the daemon's thread, the sinks that write the
// record, trace and status lines, and a clean end of the process.
#include "vphone/runner/runner.h"

#include <android/log.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "daemon/entry.h"
#include "platform/driver_codes.h"
#include "platform/platform.h"
#include "vphone/runner/runner_exit.h"
#include "vphone/runner/runner_figures.h"
#include "vphone/runner/runner_fleet.h"
#include "vphone/runner/runner_formation.h"
#include "vphone/runner/runner_log.h"
#include "vphone/runner/runner_options.h"
#include "vphone/runner/runner_output.h"
#include "vphone/runner/runner_record.h"
#include "vphone/runner/runner_summary.h"
#include "vphone/runner/runner_settings.h"
#include "vphone/runner/runner_status.h"

#ifdef ORIENTD_COVERAGE
// gcov's runtime: writes the coverage counters out now (the process ends with
// _exit, which skips the dump at exit).
extern "C" void __gcov_dump(void);
#endif

namespace vphone {
namespace {

// Everything the end of the run needs; written before the daemon starts.
struct RunContext {
  Scenario scenario;
  RunnerOptions options;
  bool consoleRun = false;
  bool demoRun = false;  // "-d" on the MZ3107 path: the orientation sweep, no measurement
  Output record;
  Output trace;
  FILE* status = nullptr;  // standard output or error; null with --quiet, or with --status FILE
  Output statusFile;       // --status FILE
  Output summary;          // --summary FILE, else standard output (standard error in a console run)
  Output summaryJson;      // --summary-json FILE
  std::string phoneDrawJson;  // a population's phone: what was drawn for it
  // The calibration stored before the daemon started (a console run's summary).
  StoredCalibration before;
  // The settings file over the run (combined chip only), for the time of its
  // first calibration, and what the summary needs of the reports; touched only
  // under the backend's lock (from its sinks and hooks).
  std::string settingsPath;
  SettingsWatch settingsWatch;
  // A file may have changed through the phone's file layer since the runner
  // last looked at the settings file.
  bool filesChanged = false;
  ReportTally tally;
  std::vector<std::string> argvStrings;
  std::vector<char*> argv;
  // The latest report, for the status lines; touched only under the backend's
  // lock (from its sinks and hooks).
  std::optional<RecordedReport> lastReport;
  // The daemon's log: the file of --log and the count of its lines, touched
  // only under logMutex (the daemon's threads log outside the backend's lock).
  std::mutex logMutex;
  Output log;
  LogTally logTally;
  bool logClosed = false;
};

RunContext* context = nullptr;
std::mutex finishMutex;

// "SIGUSR1", "SIGRTMIN+2": the C library's abbreviation of the signal.
std::string signal_name(int sig) {
  if (sig >= SIGRTMIN && sig <= SIGRTMAX) return "SIGRTMIN+" + std::to_string(sig - SIGRTMIN);
  const char* abbrev = ::sigabbrev_np(sig);
  return abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

// The signals whose default action ends a process and that a process can
// catch: the runner's main thread takes them all and hands them to the daemon
// through the virtual phone, so that a run ends through its own path (its
// temporary root removed) however it is signalled. Not the signals of a fault
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS) or of abort(), which are
// crashes, and not SIGPIPE, which a write to a closed pipe raises on the
// writing thread (the virtual phone installs it for real).
sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
                  SIGIO, SIGPWR, SIGSTKFLT}) {
    sigaddset(&set, sig);
  }
  // The virtual phone knows signals up to 63.
  for (int sig = SIGRTMIN; sig <= SIGRTMAX && sig <= 63; ++sig) sigaddset(&set, sig);
  return set;
}

// A sink found that an output can no longer be written. The sinks run under
// the backend's lock and cannot end the run themselves; the watcher thread
// does (finish looks at the outputs again, so a run that ends first on its
// own still ends with status 2).
std::mutex outputFailedMutex;
std::condition_variable outputFailedChanged;
bool outputFailed = false;

void output_failed() {
  const std::lock_guard<std::mutex> guard(outputFailedMutex);
  outputFailed = true;
  outputFailedChanged.notify_all();
}

// liblog's logger while the daemon runs: each line goes to the file of --log
// as liblog would have written it to standard error, and into the count.
void log_line(const struct __android_logger_data* data, const char* message) {
  if (context == nullptr || data == nullptr) return;
  RunContext& ctx = *context;
  const std::string tag = data->tag != nullptr ? data->tag : "";
  const std::string text = message != nullptr ? message : "";
  bool failed = false;
  {
    const std::lock_guard<std::mutex> guard(ctx.logMutex);
    if (ctx.logClosed) return;
    tally_log(&ctx.logTally, tag, data->priority, text);
    if (ctx.log.file != nullptr && ctx.log.error == 0) {
      const auto tid = static_cast<uint64_t>(::syscall(SYS_gettid));
      // Each line as it comes, as on standard error: the file can be followed.
      failed = !ctx.log.put(liblog_line(tag, data->priority, text, std::time(nullptr), ::getpid(), tid)) ||
               !ctx.log.flush();
    }
  }
  if (failed) output_failed();
}

// Ends the log's writes and closes its file; the count of its lines.
LogTally close_log() {
  RunContext& ctx = *context;
  const std::lock_guard<std::mutex> guard(ctx.logMutex);
  ctx.logClosed = true;
  ctx.log.close();
  return ctx.logTally;
}

// Standard output flushed, with the reason of its first failed write.
Output flushed_stdout() {
  Output out{"standard output", stdout};
  out.close();
  if (out.error != 0 && first_stdout_error() != 0) out.error = first_stdout_error();
  return out;
}

// The last of every ending: standard error out, the temporary root removed,
// the coverage counters written, the process ended.
[[noreturn]] void end_process(int status) {
  std::fflush(stderr);
  remove_temporary_root();
#ifdef ORIENTD_COVERAGE
  __gcov_dump();
#endif
  _exit(status & 0xff);
}

// Flushes and closes everything, prints the summary (and note, on standard
// error) and ends the process. Only the first caller gets through; the
// process ends before a second one could.
[[noreturn]] void finish(int status, const char* note = nullptr) {
  finishMutex.lock();
  RunContext& ctx = *context;
  // No sink may write into the files once they are being closed.
  set_report_sink(nullptr);
  set_trace_sink(nullptr);
  set_advance_hook(nullptr);
  set_file_change_hook(nullptr);
  const LogTally log = close_log();
  const RunSnapshot run = run_snapshot();
  ctx.record.close();
  ctx.trace.close();
  ctx.statusFile.close();
  // An output that could not be written ends the run without a summary, which
  // would look like a result.
  if (ctx.record.error != 0 || ctx.trace.error != 0 || ctx.log.error != 0 || ctx.statusFile.error != 0 ||
      (!ctx.consoleRun && first_stdout_error() != 0)) {
    const Output standardOutput = flushed_stdout();
    end_process(checked_status(status, {&ctx.record, &ctx.trace, &ctx.log, &ctx.statusFile, &standardOutput},
                               ctx.consoleRun ? &standardOutput : nullptr));
  }
  tally_settle(&ctx.tally, ctx.scenario, kNoWake);
  StoredCalibration stored = read_stored_calibration(run.root + "/data/misc/magd_set.txt");
  if (run.combo) stored.firstComboCalibrationS = ctx.settingsWatch.firstComboCalibrationS;
  std::string summary;
  if (ctx.consoleRun) {
    summary = format_console_summary(ctx.scenario, static_cast<double>(run.now) / 1e6, status, ctx.before, stored);
  } else {
    const SummaryFigures figures = summarise(ctx.scenario, run, ctx.tally, stored);
    summary = ctx.demoRun ? format_demo_summary(ctx.scenario, figures)
                          : format_summary(ctx.scenario, figures, run.combo, stored);
  }
  summary += format_log_tally(log, ctx.options.log);
  if (ctx.summaryJson.file != nullptr) {
    const SummaryFigures figures = summarise(ctx.scenario, run, ctx.tally, stored);
    ctx.summaryJson.put(summary_json_text(ctx.scenario, figures, run.combo, stored, log, status, ctx.phoneDrawJson));
    ctx.summaryJson.close();
  }
  // What standard output holds (the status lines, the daemon's own texts) goes
  // out before the summary.
  const Output standardOutput = flushed_stdout();
  ctx.summary.put(summary);
  ctx.summary.close();
  if (ctx.summary.name == standardOutput.name && ctx.summary.error != 0 && first_stdout_error() != 0) {
    ctx.summary.error = first_stdout_error();
  }
  status = checked_status(status,
                          {&ctx.record, &ctx.trace, &ctx.log, &ctx.statusFile, &standardOutput, &ctx.summary,
                           &ctx.summaryJson},
                          ctx.consoleRun ? &standardOutput : nullptr);
  if (note != nullptr) std::fprintf(stderr, "orientd-vphone: %s\n", note);
  end_process(status);
}

// A signal whose action is the default one came to the daemon (it installed
// no handler): the process ends as that signal ends it on a phone, killed,
// with the runner's own files closed and its temporary root removed first.
[[noreturn]] void die_by_signal(int sig) {
  finishMutex.lock();
  RunContext& ctx = *context;
  set_report_sink(nullptr);
  set_trace_sink(nullptr);
  set_advance_hook(nullptr);
  set_file_change_hook(nullptr);
  close_log();
  ctx.record.close();
  ctx.trace.close();
  ctx.statusFile.close();
  std::fprintf(stderr, "orientd-vphone: %s ended the daemon, which has no handler for it\n", signal_name(sig).c_str());
  std::fflush(stderr);
  remove_temporary_root();
#ifdef ORIENTD_COVERAGE
  __gcov_dump();
#endif
  std::signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  _exit(128 + (sig & 0x7f));
}

// Ends the run as soon as an output has failed.
void* output_watcher(void*) {
  std::unique_lock<std::mutex> lock(outputFailedMutex);
  outputFailedChanged.wait(lock, [] { return outputFailed; });
  lock.unlock();
  finish(kExitOutputFailed);
}

// An input file of the run can be opened and is no folder: else it is
// missing (status 66), with the reason.
bool input_readable(const char* option, const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  const int error = fd < 0 ? errno : ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (fd >= 0) ::close(fd);
  if (error == 0) return true;
  std::fprintf(stderr, "orientd-vphone: %s %s: cannot read the file: %s\n", option, path.c_str(), std::strerror(error));
  return false;
}

// The scenario file, when a file (not a name) is given, can be read.
bool scenario_file_readable(const std::string& nameOrPath) {
  const bool is_path = nameOrPath.find('/') != std::string::npos ||
                       (nameOrPath.size() > 5 && nameOrPath.compare(nameOrPath.size() - 5, 5, ".json") == 0);
  return !is_path || input_readable("--scenario", nameOrPath);
}

void* daemon_thread(void*) {
  RunContext& ctx = *context;
  const int result = orientd_main(static_cast<int>(ctx.argvStrings.size()), ctx.argv.data());
  finish(result);
}

}  // namespace

int runner_main(int argc, char** argv) {
  static RunContext ctx;
  context = &ctx;
  // The signals that end a process on a phone go to the daemon through the
  // virtual phone: every thread blocks them, and this one takes them with
  // sigwait (below).
  const sigset_t ending = ending_signals();
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  int exit_code = 0;
  if (!parse_options(argc, argv, &ctx.options, &exit_code)) return exit_code;
  const RunnerOptions& o = ctx.options;
  keep_stdout_errors();

  std::string error;
  double durationS = o.durationValue;
  if (!o.population.empty()) {
    PopulationPhone phone;
    int status = 0;
    if (!input_readable("--population", o.population)) return kExitNoScenario;
    if (!load_population_phone(o.population, o.phoneIndex, &phone, &error, &status)) {
      std::fprintf(stderr, "orientd-vphone: %s\n", error.c_str());
      return status;
    }
    ctx.scenario = std::move(phone.scenario);
    ctx.phoneDrawJson = phone.drawJson;
    if (durationS <= 0) durationS = phone.durationS;
    if (!o.writeScenario.empty()) {
      Output written;
      if (!open_runner_output("--write-scenario", o.writeScenario, &written)) return kExitCannotCreate;
      written.put(phone.scenarioText);
      if (!written.close()) {
        std::fprintf(stderr, "orientd-vphone: --write-scenario %s: cannot write: %s\n", o.writeScenario.c_str(),
                     std::strerror(written.error));
        return kExitOutputFailed;
      }
    }
  } else {
    if (unknown_scenario_name(o.scenario)) {
      std::fprintf(stderr,
                   "orientd-vphone: --scenario %s: no such scenario; the shipped ones are %s (or give a JSON file)\n",
                   o.scenario.c_str(), joined(shipped_scenarios()).c_str());
      return kExitUsage;
    }
    if (!scenario_file_readable(o.scenario)) return kExitNoScenario;
    if (!load_scenario(o.scenario, scenario_dir(), &ctx.scenario, &error)) {
      std::fprintf(stderr, "orientd-vphone: %s\n", error.c_str());
      return kExitScenario;
    }
  }
  if (!o.record.empty()) {
    if (!open_runner_output("--record", o.record, &ctx.record)) return kExitCannotCreate;
    // The header goes out at once: a record that cannot be written ends the
    // run before it starts.
    if (!ctx.record.put(record_header() + "\n")) return checked_status(0, {&ctx.record});
  }
  if (!o.trace.empty() && !open_runner_output("--trace", o.trace, &ctx.trace)) return kExitCannotCreate;
  if (!o.log.empty() && !open_runner_output("--log", o.log, &ctx.log)) return kExitCannotCreate;
  if (!o.summary.empty() && !open_runner_output("--summary", o.summary, &ctx.summary)) return kExitCannotCreate;
  if (!o.status.empty() && !open_runner_output("--status", o.status, &ctx.statusFile)) return kExitCannotCreate;
  if (!o.summaryJson.empty() && !open_runner_output("--summary-json", o.summaryJson, &ctx.summaryJson)) {
    return kExitCannotCreate;
  }

  // Roots that runs killed outright (SIGKILL, a crash) left behind.
  remove_stale_temporary_roots();
  InstallOptions install;
  install.root = o.root;
  install.speed = o.speedValue;
  if (durationS > 0) install.durationS = durationS;
  // The summary's figures are gathered as the reports come (ctx.tally).
  install.keepReports = false;
  if (!install_scenario(ctx.scenario, install, &error)) {
    std::fprintf(stderr, "orientd-vphone: %s\n", error.c_str());
    return kExitCannotCreate;
  }

  ctx.argvStrings.push_back("orientd");
  bool demo = false;
  for (const std::string& a : o.daemonArgs) {
    ctx.argvStrings.push_back(a);
    if (a.compare(0, 2, "-s") == 0) ctx.consoleRun = true;
    if (a.compare(0, 2, "-d") == 0) demo = true;
  }
  for (std::string& a : ctx.argvStrings) ctx.argv.push_back(a.data());
  ctx.argv.push_back(nullptr);

  // The status lines: to --status FILE, else to standard output, or in a
  // console run to standard error; but not onto a terminal that the console
  // reads from, where they would break its prompt.
  if (!o.quiet && ctx.statusFile.file == nullptr) {
    if (!ctx.consoleRun) {
      ctx.status = stdout;
    } else if (::isatty(0) != 1) {
      ctx.status = stderr;
    }
  }
  if (ctx.summary.file == nullptr) {
    ctx.summary = ctx.consoleRun ? Output{"standard error", stderr} : Output{"standard output", stdout};
  }
  const bool combo = is_combo_accelerometer(ctx.scenario.device.accel.name);
  // The daemon takes its options on the MZ3107 path only; the console goes first.
  ctx.demoRun = demo && !combo && !ctx.consoleRun;
  ctx.tally = new_tally(combo);
  ctx.settingsPath = root_folder() + "/data/misc/magd_set.txt";
  ctx.before = read_stored_calibration(ctx.settingsPath);
  if (combo) watch_settings(ctx.settingsPath, 0.0, &ctx.settingsWatch);
  apply_formation(ctx.scenario.formation, 0);
  set_report_sink([combo](const RecordedReport& r) {
    RunContext& c = *context;
    c.lastReport = r;
    tally_report(&c.tally, c.scenario, r);
    if (c.record.file == nullptr || c.record.error != 0) return;
    const RecordCalibration calibration = calibration_at_report(c.scenario, r, combo);
    if (!c.record.put(record_line(r, combo, calibration) + "\n")) output_failed();
  });
  if (ctx.trace.file != nullptr) {
    set_trace_sink([](const std::string& line) {
      Output& trace = context->trace;
      if (trace.error == 0 && !trace.put(line + "\n")) output_failed();
    });
  }
  // The daemon changes files only through the phone's file layer, which says
  // so; the settings file is looked at again only then.
  set_file_change_hook([] { context->filesChanged = true; });
  // Every daemon thread waits while the clock advances: the moment to follow
  // the formation profile, to look at the settings file (a save runs between
  // two waits, so the file holds the whole of it or none) and to score the
  // reports sent before.
  set_advance_hook([combo](Micros from, Micros to) {
    RunContext& c = *context;
    apply_formation(c.scenario.formation, to);
    // A save happened at `from`, the time at which the daemon last ran.
    if (combo && c.filesChanged) {
      c.filesChanged = false;
      watch_settings(c.settingsPath, static_cast<double>(from) / 1e6, &c.settingsWatch);
      c.tally.comboCalibrationS = c.settingsWatch.firstComboCalibrationS;
    }
    tally_settle(&c.tally, c.scenario, to);
    const long second = static_cast<long>(to / 1000000);
    const bool to_file = c.statusFile.file != nullptr && !c.options.quiet;
    if ((c.status == nullptr && !to_file) || second == static_cast<long>(from / 1000000)) return;
    const RecordedReport* last = c.lastReport ? &*c.lastReport : nullptr;
    const std::string line = format_status(second, last, combo, c.demoRun) + "\n";
    if (to_file) {
      if (!c.statusFile.put(line) || !c.statusFile.flush()) output_failed();
      return;
    }
    std::fputs(line.c_str(), c.status);
    std::fflush(c.status);
  });
  // A console run that the scenario's end cuts short has not done what it was
  // asked: its own status, and a line that says so.
  set_end_handler([] {
    if (context->consoleRun) {
      finish(kExitScenarioEnded, "the scenario ended before the console did (no \"Q\" yet): status 75");
    }
    finish(0);
  });
  set_signal_death_handler([](int sig) { die_by_signal(sig); });
  // Ctrl-C is the console's stop key only where a user at a terminal types the
  // console's answers; everywhere else SIGINT reaches the daemon as SIGTERM does.
  const bool stop_key = ctx.consoleRun && !ctx.scenario.console && ::isatty(0) == 1;

  pthread_t watcher;
  const int watcher_error = ::pthread_create(&watcher, nullptr, output_watcher, nullptr);
  if (watcher_error != 0) {
    std::fprintf(stderr, "orientd-vphone: cannot start the thread that watches the outputs: %s\n",
                 std::strerror(watcher_error));
    return kExitNoThread;
  }
  ::pthread_detach(watcher);

  // From here on the daemon's log lines come to the runner (log_line).
  __android_log_set_logger(log_line);
  pthread_t daemon;
  if (platform_thread_create(&daemon, daemon_thread, nullptr) != 0) {
    std::fprintf(stderr, "orientd-vphone: cannot start the daemon thread\n");
    return kExitNoThread;
  }
  // The daemon thread (or the end of the scenario) ends the process.
  for (;;) {
    int sig = 0;
    if (sigwait(&ending, &sig) != 0) continue;
    if (sig == SIGINT && stop_key) {
      queue_input_event(1, kStopKeyCode, 0);
    } else {
      send_signal(sig);
    }
  }
}

}  // namespace vphone
