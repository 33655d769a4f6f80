// The runner of orientd-vphone: options, the daemon thread, the sinks that
// write the record, trace and status lines, and a clean end of the process.
#include "vphone/runner.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <CLI/CLI.hpp>

#include "daemon/entry.h"
#include "platform/driver_codes.h"
#include "platform/platform.h"
#include "vphone/runner_formation.h"
#include "vphone/runner_record.h"

#ifdef ORIENTD_COVERAGE
// gcov's runtime: writes the coverage counters out now (the process ends with
// _exit, which skips the dump at exit).
extern "C" void __gcov_dump(void);
#endif

namespace vphone {
namespace {

#ifndef ORIENTD_VERSION
#define ORIENTD_VERSION "unknown"
#endif
// The project's version (CMake's project version).
constexpr const char* kVersion = ORIENTD_VERSION;

struct RunnerOptions {
  std::string scenario = "default";
  std::string speed = "1";
  double speedValue = 1;
  double duration = 0;  // 0: none
  std::string record;
  std::string root;
  std::string trace;
  std::string summary;
  bool quiet = false;
  std::vector<std::string> daemonArgs;
};

// One of the runner's outputs. Every write is checked: after the first one that
// fails (a full disk, an I/O error) nothing more is written, the failure is
// kept, and the run ends with a message and status 2 rather than leaving a
// truncated file behind a status 0.
struct Output {
  std::string name;  // "--record FILE", ..., for the message
  FILE* file = nullptr;
  int error = 0;  // errno of the first failed write or close

  // False once a write has failed.
  bool put(const std::string& text) {
    if (file == nullptr || error != 0) return false;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::ferror(file) != 0) {
      error = errno != 0 ? errno : EIO;
      return false;
    }
    return true;
  }
  // Flushes and closes the file (a standard stream is only flushed); false if
  // any write failed.
  bool close() {
    if (file == nullptr) return error == 0;
    const bool standard = file == stdout || file == stderr;
    errno = 0;
    const int r = standard ? std::fflush(file) : std::fclose(file);
    if ((r != 0 || (standard && std::ferror(file) != 0)) && error == 0) error = errno != 0 ? errno : EIO;
    file = nullptr;
    return error == 0;
  }
};

// Everything the end of the run needs; written before the daemon starts.
struct RunContext {
  Scenario scenario;
  RunnerOptions options;
  bool consoleRun = false;
  Output record;
  Output trace;
  FILE* status = nullptr;  // null with --quiet
  Output summary;          // --summary FILE, else standard output (standard error in a console run)
  // The settings file over the run (combined chip only), for the time of its
  // first calibration; touched only under the backend's lock.
  std::string settingsPath;
  std::vector<SettingsVersion> settingsVersions;
  std::vector<std::string> argvStrings;
  std::vector<char*> argv;
  // The latest report, for the status lines; both are touched only under the
  // backend's lock (from its sinks and hooks).
  std::optional<RecordedReport> lastReport;
};

RunContext* context = nullptr;
std::mutex finishMutex;

// errno of the first write to standard output that failed. Standard output
// writes through write_stdout, so that the reason is the first failure's even
// when later writes (the daemon's own, which only see the stream's error flag)
// leave errno unset.
std::atomic<int> firstStdoutError{0};

ssize_t write_stdout(void*, const char* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(1, buf + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      int none = 0;
      firstStdoutError.compare_exchange_strong(none, errno);
      return done > 0 ? static_cast<ssize_t>(done) : -1;
    }
    done += static_cast<size_t>(w);
  }
  return static_cast<ssize_t>(n);
}

// Standard output as a stream over write_stdout, buffered as the C library
// buffers it (by lines on a terminal, else fully).
void keep_stdout_errors() {
  cookie_io_functions_t io{};
  io.write = write_stdout;
  FILE* f = ::fopencookie(nullptr, "w", io);
  if (f == nullptr) return;
  std::setvbuf(f, nullptr, ::isatty(1) ? _IOLBF : _IOFBF, BUFSIZ);
  std::fflush(stdout);
  stdout = f;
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

// The status of the run: 2, with one message per output, when a write to the
// record, the trace, the summary or standard output failed. An output whose
// writes belong to the daemon (standard output in a console run: the console
// ends on its own status) gets its message alone.
int checked_status(int status, std::initializer_list<const Output*> outputs, const Output* daemons = nullptr) {
  int out = status;
  std::vector<std::string> named;  // the summary may go to standard output: one message for both
  for (const Output* o : outputs) {
    if (o->error == 0 || std::find(named.begin(), named.end(), o->name) != named.end()) continue;
    named.push_back(o->name);
    std::fprintf(stderr, "orientd-vphone: %s: cannot write: %s\n", o->name.c_str(), std::strerror(o->error));
    if (o != daemons) out = 2;
  }
  return out;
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
  const RunSnapshot run = run_snapshot();
  ctx.record.close();
  ctx.trace.close();
  StoredCalibration stored = read_stored_calibration(run.root + "/data/misc/magd_set.txt");
  if (run.combo) stored.firstComboCalibrationS = first_combo_calibration(ctx.settingsVersions);
  const std::string summary = format_summary(ctx.scenario, run, stored);
  // What standard output holds (the status lines, the daemon's own texts) goes
  // out before the summary.
  Output standardOutput{"standard output", stdout};
  standardOutput.close();
  if (standardOutput.error != 0 && firstStdoutError.load() != 0) standardOutput.error = firstStdoutError.load();
  ctx.summary.put(summary);
  ctx.summary.close();
  if (ctx.summary.name == standardOutput.name && ctx.summary.error != 0 && firstStdoutError.load() != 0) {
    ctx.summary.error = firstStdoutError.load();
  }
  status = checked_status(status, {&ctx.record, &ctx.trace, &standardOutput, &ctx.summary},
                          ctx.consoleRun ? &standardOutput : nullptr);
  if (note != nullptr) std::fprintf(stderr, "orientd-vphone: %s\n", note);
  std::fflush(stderr);
  remove_temporary_root();
#ifdef ORIENTD_COVERAGE
  __gcov_dump();
#endif
  _exit(status & 0xff);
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
  ctx.record.close();
  ctx.trace.close();
  const char* abbrev = ::sigabbrev_np(sig);
  std::fprintf(stderr, "orientd-vphone: SIG%s ended the daemon, which has no handler for it\n",
               abbrev != nullptr ? abbrev : "?");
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

// Opens one of the runner's own output files on a descriptor above 2, so that a
// daemon started with a standard descriptor closed finds it still free, as it
// would on a phone.
FILE* open_output(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0 && fd <= 2) {
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    fd = high;
  }
  if (fd < 0) return nullptr;
  FILE* f = ::fdopen(fd, "w");
  if (f == nullptr) ::close(fd);
  return f;
}

void* daemon_thread(void*) {
  RunContext& ctx = *context;
  const int result = orientd_main(static_cast<int>(ctx.argvStrings.size()), ctx.argv.data());
  finish(result);
}

bool parse_options(int argc, char** argv, RunnerOptions* o, int* exitCode) {
  CLI::App app{"Runs the orientd daemon on a virtual phone: a scenario drives the compass driver, the\n"
               "magnetometer, the accelerometer, the key device, the board file and the settings folder,\n"
               "on a clock that advances only while the daemon waits.",
               "orientd-vphone"};
  app.footer("Arguments after \"--\" go to the daemon (e.g. \"-- -s\" for the bench console, \"-- -d\" for the\n"
             "orientation sweep). In a console run the status lines and the summary go to standard error (or\n"
             "--summary FILE), so that standard output holds the console's dialogue alone.\n"
             "SIGTERM, SIGINT and SIGHUP sent to orientd-vphone reach the daemon as they would on a phone, and\n"
             "the run ends with the daemon's status; only in a console run that reads a terminal (no \"console\"\n"
             "list in the scenario) does Ctrl-C release the stop key instead.\n"
             "The run ends when the scenario can no longer advance (e.g. the daemon waits for a compass open\n"
             "and none is scheduled), at --duration, or when the daemon's entry returns. A console run that the\n"
             "scenario's end cuts short (no \"Q\" yet) ends with status 75.");
  app.add_option("--scenario", o->scenario,
                 "scenario name (a file NAME.json in " + std::string(scenario_dir()) + ") or a JSON file")
      ->capture_default_str();
  app.add_option("--speed", o->speed,
                 "scenario seconds per real second; 0 or \"max\" runs as fast as possible")
      ->capture_default_str();
  app.add_option("--duration", o->duration, "end the run at this scenario time (seconds)")
      ->check(CLI::PositiveNumber);
  app.add_option("--record", o->record,
                 "write every report to this CSV file: time, reported and true azimuth, pitch, roll in\n"
                 "degrees, level, temperature, accelerometer and field vectors, then the offset in use, the\n"
                 "DAC setting, the temperature byte and the true offset (scripts/plot draws it)");
  app.add_option("--root", o->root,
                 "root folder of the phone's files (proc/app_info, data/misc/magd_set.txt); kept after the\n"
                 "run, so the settings file survives between runs (default: a temporary folder, removed)");
  app.add_option("--trace", o->trace,
                 "write one line per event to this file: device opens and closes, activations, register\n"
                 "reads and writes (DAC searches marked), reports, sleeps, threads");
  app.add_option("--summary", o->summary,
                 "write the summary to this file instead of standard output (standard error in a console run)");
  app.add_flag("--quiet", o->quiet, "no status lines (the summary is still printed)");
  app.add_option("daemon-args", o->daemonArgs, "arguments for the daemon, after \"--\"");
  app.set_version_flag("--version", std::string("orientd-vphone ") + kVersion);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    *exitCode = app.exit(e);
    return false;
  }
  if (o->speed == "max") {
    o->speedValue = 0;
  } else {
    char* end = nullptr;
    o->speedValue = std::strtod(o->speed.c_str(), &end);
    if (o->speed.empty() || end == nullptr || *end != '\0' || !(o->speedValue >= 0) ||
        !std::isfinite(o->speedValue)) {
      std::fprintf(stderr, "orientd-vphone: --speed: expected a number >= 0 or \"max\", not \"%s\"\n",
                   o->speed.c_str());
      *exitCode = 2;
      return false;
    }
  }
  return true;
}

}  // namespace

int runner_main(int argc, char** argv) {
  static RunContext ctx;
  context = &ctx;
  // The signals that end a process on a phone go to the daemon through the
  // virtual phone: every thread blocks them, and this one takes them with
  // sigwait (below).
  sigset_t ending;
  sigemptyset(&ending);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, sig);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  int exit_code = 0;
  if (!parse_options(argc, argv, &ctx.options, &exit_code)) return exit_code;
  const RunnerOptions& o = ctx.options;
  keep_stdout_errors();

  std::string error;
  if (!load_scenario(o.scenario, scenario_dir(), &ctx.scenario, &error)) {
    std::fprintf(stderr, "orientd-vphone: %s\n", error.c_str());
    return 2;
  }
  if (!o.record.empty()) {
    ctx.record = {"--record " + o.record, open_output(o.record)};
    if (ctx.record.file == nullptr) {
      std::fprintf(stderr, "orientd-vphone: --record %s: %s\n", o.record.c_str(), std::strerror(errno));
      return 2;
    }
    ctx.record.put(record_header() + "\n");
  }
  if (!o.trace.empty()) {
    ctx.trace = {"--trace " + o.trace, open_output(o.trace)};
    if (ctx.trace.file == nullptr) {
      std::fprintf(stderr, "orientd-vphone: --trace %s: %s\n", o.trace.c_str(), std::strerror(errno));
      return 2;
    }
  }
  if (!o.summary.empty()) {
    ctx.summary = {"--summary " + o.summary, open_output(o.summary)};
    if (ctx.summary.file == nullptr) {
      std::fprintf(stderr, "orientd-vphone: --summary %s: %s\n", o.summary.c_str(), std::strerror(errno));
      return 2;
    }
  }
  InstallOptions install;
  install.root = o.root;
  install.speed = o.speedValue;
  if (o.duration > 0) install.durationS = o.duration;
  if (!install_scenario(ctx.scenario, install, &error)) {
    std::fprintf(stderr, "orientd-vphone: %s\n", error.c_str());
    return 2;
  }

  ctx.argvStrings.push_back("orientd");
  for (const std::string& a : o.daemonArgs) {
    ctx.argvStrings.push_back(a);
    if (a.compare(0, 2, "-s") == 0) ctx.consoleRun = true;
  }
  for (std::string& a : ctx.argvStrings) ctx.argv.push_back(a.data());
  ctx.argv.push_back(nullptr);

  if (!o.quiet) ctx.status = ctx.consoleRun ? stderr : stdout;
  if (ctx.summary.file == nullptr) {
    ctx.summary = ctx.consoleRun ? Output{"standard error", stderr} : Output{"standard output", stdout};
  }
  const bool combo = is_combo_accelerometer(ctx.scenario.device.accel.name);
  if (combo) {
    ctx.settingsPath = root_folder() + "/data/misc/magd_set.txt";
    watch_settings(ctx.settingsPath, 0.0, &ctx.settingsVersions);
  }
  apply_formation(ctx.scenario.formation, 0);
  set_report_sink([combo](const RecordedReport& r) {
    RunContext& c = *context;
    c.lastReport = r;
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
  // Every daemon thread waits while the clock advances: the moment to follow
  // the formation profile and to look at the settings file (a save runs
  // between two waits, so the file holds the whole of it or none).
  set_advance_hook([combo](Micros from, Micros to) {
    RunContext& c = *context;
    apply_formation(c.scenario.formation, to);
    // A save happened at `from`, the time at which the daemon last ran.
    if (combo) watch_settings(c.settingsPath, static_cast<double>(from) / 1e6, &c.settingsVersions);
    const long second = static_cast<long>(to / 1000000);
    if (c.status == nullptr || second == static_cast<long>(from / 1000000)) return;
    const RecordedReport* last = c.lastReport ? &*c.lastReport : nullptr;
    std::fprintf(c.status, "%s\n", format_status(second, last, combo).c_str());
    std::fflush(c.status);
  });
  // A console run that the scenario's end cuts short has not done what it was
  // asked: its own status, and a line that says so.
  set_end_handler([] {
    if (context->consoleRun) finish(75, "the scenario ended before the console did (no \"Q\" yet): status 75");
    finish(0);
  });
  set_signal_death_handler([](int sig) { die_by_signal(sig); });
  // Ctrl-C is the console's stop key only where a user at a terminal types the
  // console's answers; everywhere else SIGINT reaches the daemon as SIGTERM does.
  const bool stop_key = ctx.consoleRun && !ctx.scenario.console && ::isatty(0) == 1;

  // Ends the run as soon as an output has failed.
  std::thread([] {
    std::unique_lock<std::mutex> lock(outputFailedMutex);
    outputFailedChanged.wait(lock, [] { return outputFailed; });
    lock.unlock();
    finish(2);
  }).detach();

  pthread_t daemon;
  if (platform_thread_create(&daemon, daemon_thread, nullptr) != 0) {
    std::fprintf(stderr, "orientd-vphone: cannot start the daemon thread\n");
    return 2;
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
