// One phone as one call: the daemon's thread, the sinks that write the record,
// the trace and the status lines, the daemon's log, and the run's end, which
// gathers the result and hands it to the calling thread.
#include "vphone/runner/run_phone.h"

#include <android/log.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "daemon/entry.h"
#include "platform/driver_codes.h"
#include "platform/platform.h"
#include "vphone/phone/backend.h"
#include "vphone/runner/runner_exit.h"
#include "vphone/runner/runner_formation.h"
#include "vphone/runner/runner_record.h"
#include "vphone/runner/runner_status.h"
#include "vphone/runner/runner_truth.h"

namespace vphone {
namespace {

// A recording's run lasts this long past its last sample: the compass's
// close there and the daemon's save after it.
constexpr double kRecordingRunAfterEndS = 0.5;

// Everything the end of the run needs; written before the daemon starts.
struct RunContext {
  Scenario scenario;
  RunOptions options;
  RunKind kind = RunKind::Measurement;
  bool combo = false;
  Output record;
  Output trace;
  FILE* status = nullptr;  // standard output or error; null without status lines, or with a status file
  Output statusFile;       // RunOptions::statusFile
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
  // A recording's run: every report's angles beside the phone's own, for the
  // recording's figures; touched only under the backend's lock.
  std::vector<RecordingReport> recordingReports;
  // The daemon's log: the file of --log and the count of its lines, touched
  // only under logMutex (the daemon's threads log outside the backend's lock).
  std::mutex logMutex;
  Output log;
  LogTally logTally;
  bool logClosed = false;
  // The result, written once by the thread that ends the run (under
  // resultMutex), then handed to the calling thread through `ended`.
  std::mutex resultMutex;
  RunResult result;
  int ended = -1;  // an eventfd: readable once the result is there
  pthread_t caller{};  // the thread that called run_phone
};

RunContext* context = nullptr;
std::mutex finishMutex;

// The signals whose default action ends a process and that a process can
// catch: the runner takes them all and hands them to the daemon through the
// virtual phone, so that a run ends through its own path (its temporary root
// removed) however it is signalled. Not the signals of a fault (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS) or of abort(), which are crashes,
// and not SIGPIPE, which a write to a closed pipe raises on the writing thread
// (the virtual phone installs it for real).
sigset_t ending_signal_set() {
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

// No sink may write into the run's files once they are being closed.
void end_sinks() {
  set_report_sink(nullptr);
  set_trace_sink(nullptr);
  set_advance_hook(nullptr);
  set_file_change_hook(nullptr);
}

// Hands the result to the calling thread and holds this one for good: the
// process ends from there. On the calling thread itself (a signal it handed
// to the daemon, which has no handler for it) it returns, and the caller's
// wait finds the result.
void hand_over(RunResult result) {
  RunContext& ctx = *context;
  {
    const std::lock_guard<std::mutex> guard(ctx.resultMutex);
    ctx.result = std::move(result);
  }
  const uint64_t one = 1;
  while (::write(ctx.ended, &one, sizeof one) < 0 && errno == EINTR) {
  }
  if (pthread_equal(pthread_self(), ctx.caller) != 0) return;
  for (;;) ::pause();
}

// Closes the run's files and gathers its result. Only the first caller gets
// through; a second one waits here until the process ends.
void finish(int status, const char* note = nullptr) {
  finishMutex.lock();
  RunContext& ctx = *context;
  end_sinks();
  RunResult r;
  r.ran = true;
  r.status = status;
  r.note = note != nullptr ? note : "";
  r.log = close_log();
  const RunSnapshot run = run_snapshot();
  ctx.record.close();
  ctx.trace.close();
  tally_settle(&ctx.tally, ctx.scenario, kNoWake);
  ctx.statusFile.close();
  r.after = read_stored_calibration(run.root + "/data/misc/magd_set.txt");
  if (run.combo) r.after.firstComboCalibrationS = ctx.settingsWatch.firstComboCalibrationS;
  r.before = ctx.before;
  r.kind = ctx.kind;
  r.combo = run.combo;
  r.scenario = ctx.scenario.name;
  r.endS = static_cast<double>(run.now) / 1e6;
  r.figures = summarise(ctx.scenario, run, ctx.tally, r.after);
  if (r.kind == RunKind::Measurement || r.kind == RunKind::Combo) {
    r.recording = recording_run_figures(ctx.scenario, r.combo, ctx.recordingReports, r.figures, r.after);
  }
  for (size_t k = 0; k < r.consoleTrueOffset.size(); ++k) {
    r.consoleTrueOffset[k] = true_offset_at(ctx.scenario, r.endS, false, r.after.dac[k]);
  }
  r.logFile = ctx.options.log;
  r.record = ctx.record;
  r.trace = ctx.trace;
  r.logOutput = ctx.log;
  r.statusFile = ctx.statusFile;
  hand_over(std::move(r));
}

// A signal whose action is the default one came to the daemon (it installed
// no handler): the run ends with the runner's own files closed, and the
// process is to end as that signal ends it on a phone.
void die_by_signal(int sig) {
  finishMutex.lock();
  RunContext& ctx = *context;
  end_sinks();
  close_log();
  ctx.record.close();
  ctx.trace.close();
  ctx.statusFile.close();
  RunResult r;
  r.signal = sig;
  r.status = 128 + (sig & 0x7f);
  r.record = ctx.record;
  r.trace = ctx.trace;
  r.logOutput = ctx.log;
  r.statusFile = ctx.statusFile;
  hand_over(std::move(r));
}

// Ends the run as soon as an output has failed.
void* output_watcher(void*) {
  std::unique_lock<std::mutex> lock(outputFailedMutex);
  outputFailedChanged.wait(lock, [] { return outputFailed; });
  lock.unlock();
  finish(kExitOutputFailed);
  return nullptr;
}

void* daemon_thread(void*) {
  RunContext& ctx = *context;
  const int result = orientd_main(static_cast<int>(ctx.argvStrings.size()), ctx.argv.data());
  finish(result);
  return nullptr;
}

// Opens the run's own files, the record with its header; 0, or the status of
// the first that cannot be created (kExitCannotCreate) or written (the header:
// kExitOutputFailed), its message printed.
int open_run_outputs(RunContext& ctx) {
  const RunOptions& o = ctx.options;
  if (!o.record.empty()) {
    if (!open_runner_output("--record", o.record, &ctx.record)) return kExitCannotCreate;
    // The header goes out at once: a record that cannot be written ends the
    // run before it starts.
    if (!ctx.record.put(record_header() + "\n")) return checked_status(0, {&ctx.record});
  }
  if (!o.trace.empty() && !open_runner_output("--trace", o.trace, &ctx.trace)) return kExitCannotCreate;
  if (!o.log.empty() && !open_runner_output("--log", o.log, &ctx.log)) return kExitCannotCreate;
  if (!o.statusFile.empty() && !open_runner_output("--status", o.statusFile, &ctx.statusFile)) {
    return kExitCannotCreate;
  }
  return 0;
}

// fd moved to a number far above the daemon's (half the process's limit), so
// that the descriptors the daemon opens are numbered as in a run without it;
// -1 if fd is.
int high_descriptor(int fd) {
  if (fd < 0) return fd;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return fd;
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, static_cast<int>(limit.rlim_cur / 2));
  if (high < 0) return fd;
  ::close(fd);
  return high;
}

// A result for a run that could not start.
RunResult not_started(int status) {
  RunResult r;
  r.status = status;
  return r;
}

}  // namespace

sigset_t ending_signals() { return ending_signal_set(); }

RunKind run_kind(const std::vector<std::string>& daemonArgs, bool combo) {
  bool console = false;
  bool demo = false;
  for (const std::string& a : daemonArgs) {
    if (a.compare(0, 2, "-s") == 0) console = true;
    if (a.compare(0, 2, "-d") == 0) demo = true;
  }
  // The daemon takes its options on the MZ3107 path only; the console goes first.
  if (console) return RunKind::Console;
  if (demo && !combo) return RunKind::Demo;
  return combo ? RunKind::Combo : RunKind::Measurement;
}

const char* run_kind_name(RunKind kind) {
  switch (kind) {
    case RunKind::Measurement:
      return "measurement";
    case RunKind::Combo:
      return "combo";
    case RunKind::Demo:
      return "demo";
    case RunKind::Console:
      return "console";
  }
  return "";
}

RunResult run_phone(const Scenario& scenario, const RunOptions& options) {
  static RunContext ctx;
  if (context != nullptr) {
    std::fprintf(stderr, "orientd-vphone: a process runs one phone\n");
    return not_started(kExitNoThread);
  }
  context = &ctx;
  ctx.caller = pthread_self();
  // The signals that end a process on a phone go to the daemon through the
  // virtual phone: every thread blocks them, and this one takes them (below).
  const sigset_t ending = ending_signal_set();
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  ctx.scenario = scenario;
  ctx.options = options;
  if (const int status = open_run_outputs(ctx); status != 0) return not_started(status);

  // Roots that runs killed outright (SIGKILL, a crash) left behind.
  remove_stale_temporary_roots();
  InstallOptions install;
  install.root = options.root;
  install.speed = options.speed;
  install.durationS = options.durationS;
  if (ctx.scenario.recording) {
    // The run ends with the recording (the compass's close at its last
    // sample, the save after it), whatever the daemon would do next.
    const double end = static_cast<double>(ctx.scenario.recording->end) / 1e6 + kRecordingRunAfterEndS;
    install.durationS = std::min(install.durationS.value_or(end), end);
  }
  // The summary's figures are gathered as the reports come (ctx.tally).
  install.keepReports = false;
  std::string error;
  if (!install_scenario(ctx.scenario, install, &error)) {
    std::fprintf(stderr, "orientd-vphone: %s\n", error.c_str());
    return not_started(kExitCannotCreate);
  }

  ctx.argvStrings.push_back("orientd");
  for (const std::string& a : options.daemonArgs) ctx.argvStrings.push_back(a);
  for (std::string& a : ctx.argvStrings) ctx.argv.push_back(a.data());
  ctx.argv.push_back(nullptr);

  const bool combo = is_combo_accelerometer(ctx.scenario.device.accel.name);
  ctx.combo = combo;
  ctx.kind = run_kind(options.daemonArgs, combo);
  const bool consoleRun = ctx.kind == RunKind::Console;
  // The status lines: to the status file if there is one, else to standard
  // output, or in a console run to standard error; but not onto a terminal
  // that the console reads from, where they would break its prompt.
  if (options.statusLines && ctx.statusFile.file == nullptr) {
    if (!consoleRun) {
      ctx.status = stdout;
    } else if (::isatty(0) != 1) {
      ctx.status = stderr;
    }
  }
  ctx.tally = new_tally(combo);
  ctx.settingsPath = root_folder() + "/data/misc/magd_set.txt";
  ctx.before = read_stored_calibration(ctx.settingsPath);
  if (combo) watch_settings(ctx.settingsPath, 0.0, &ctx.settingsWatch);
  apply_formation(ctx.scenario.formation, 0);
  set_report_sink([combo](const RecordedReport& r) {
    RunContext& c = *context;
    c.lastReport = r;
    tally_report(&c.tally, c.scenario, r);
    if (c.scenario.recording) note_recording_report(&c.recordingReports, r);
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
    const bool to_file = c.statusFile.file != nullptr && c.options.statusLines;
    if ((c.status == nullptr && !to_file) || second == static_cast<long>(from / 1000000)) return;
    const RecordedReport* last = c.lastReport ? &*c.lastReport : nullptr;
    const std::string line = format_status(second, last, combo, c.kind == RunKind::Demo, c.scenario.recording != nullptr) + "\n";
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
    if (context->kind == RunKind::Console) {
      finish(kExitScenarioEnded, "the scenario ended before the console did (no \"Q\" yet): status 75");
    } else {
      finish(0);
    }
  });
  set_signal_death_handler([](int sig) { die_by_signal(sig); });
  // Ctrl-C is the console's stop key only where a user at a terminal types the
  // console's answers; everywhere else SIGINT reaches the daemon as SIGTERM does.
  const bool stop_key = consoleRun && !ctx.scenario.console && ::isatty(0) == 1;

  // The end of the run comes to this thread through an eventfd, the ending
  // signals through a signalfd: one poll waits for both.
  ctx.ended = high_descriptor(::eventfd(0, EFD_CLOEXEC));
  const int signals = high_descriptor(::signalfd(-1, &ending, SFD_CLOEXEC));
  if (ctx.ended < 0 || signals < 0) {
    std::fprintf(stderr, "orientd-vphone: cannot start the daemon thread\n");
    return not_started(kExitNoThread);
  }

  pthread_t watcher;
  const int watcher_error = ::pthread_create(&watcher, nullptr, output_watcher, nullptr);
  if (watcher_error != 0) {
    std::fprintf(stderr, "orientd-vphone: cannot start the thread that watches the outputs: %s\n",
                 std::strerror(watcher_error));
    return not_started(kExitNoThread);
  }
  ::pthread_detach(watcher);

  // From here on the daemon's log lines come to the runner (log_line).
  __android_log_set_logger(log_line);
  pthread_t daemon;
  if (platform_thread_create(&daemon, daemon_thread, nullptr) != 0) {
    std::fprintf(stderr, "orientd-vphone: cannot start the daemon thread\n");
    return not_started(kExitNoThread);
  }
  // The daemon thread, the end of the scenario, a failed output or a signal
  // the daemon has no handler for ends the run.
  for (;;) {
    pollfd fds[2] = {{ctx.ended, POLLIN, 0}, {signals, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if ((fds[0].revents & POLLIN) != 0) break;
    if ((fds[1].revents & POLLIN) == 0) continue;
    signalfd_siginfo info{};
    if (::read(signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    const int sig = static_cast<int>(info.ssi_signo);
    if (sig == SIGINT && stop_key) {
      queue_input_event(1, kStopKeyCode, 0);
    } else {
      send_signal(sig);
    }
  }
  remove_temporary_root();
  const std::lock_guard<std::mutex> guard(ctx.resultMutex);
  return ctx.result;
}

}  // namespace vphone
