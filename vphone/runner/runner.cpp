// The runner of orientd-vphone: options, the daemon thread, the sinks that
// write the record, trace and status lines, and a clean end of the process.
#include "vphone/runner/runner.h"

#include <android/log.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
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
#include <thread>

#include <CLI/CLI.hpp>

#include "daemon/entry.h"
#include "platform/driver_codes.h"
#include "platform/platform.h"
#include "vphone/runner/runner_fleet.h"
#include "vphone/runner/runner_formation.h"
#include "vphone/runner/runner_log.h"
#include "vphone/runner/runner_record.h"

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
  std::string duration;  // empty: none
  double durationValue = 0;
  std::string record;
  std::string root;
  std::string trace;
  std::string summary;
  std::string log;
  bool quiet = false;
  std::vector<std::string> daemonArgs;
  // A phone of a population instead of a scenario.
  std::string population;
  std::string phone;
  uint64_t phoneIndex = 0;
  std::string writeScenario;
  std::string summaryJson;
};

// One of the runner's outputs. Every write is checked: after the first one that
// fails (a full disk, an I/O error) nothing more is written, the failure is
// kept, and the run ends with a message and status 74 rather than leaving a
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
  // Hands what is buffered to the file; false once a write has failed.
  bool flush() {
    if (file == nullptr || error != 0) return false;
    errno = 0;
    if (std::fflush(file) != 0) {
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
  bool demoRun = false;  // "-d" on the MZ3107 path: the orientation sweep, no measurement
  Output record;
  Output trace;
  FILE* status = nullptr;  // null with --quiet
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

// The status of the run: 74, with one message per output, when a write to the
// record, the trace, the log, the summary or standard output failed. An output
// whose writes belong to the daemon (standard output in a console run: the
// console ends on its own status) gets its message alone.
int checked_status(int status, std::initializer_list<const Output*> outputs, const Output* daemons = nullptr) {
  int out = status;
  std::vector<std::string> named;  // the summary may go to standard output: one message for both
  for (const Output* o : outputs) {
    if (o->error == 0 || std::find(named.begin(), named.end(), o->name) != named.end()) continue;
    named.push_back(o->name);
    std::fprintf(stderr, "orientd-vphone: %s: cannot write: %s\n", o->name.c_str(), std::strerror(o->error));
    if (o != daemons) out = kExitOutputFailed;
  }
  return out;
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
  const LogTally log = close_log();
  const RunSnapshot run = run_snapshot();
  ctx.record.close();
  ctx.trace.close();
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
  Output standardOutput{"standard output", stdout};
  standardOutput.close();
  if (standardOutput.error != 0 && firstStdoutError.load() != 0) standardOutput.error = firstStdoutError.load();
  ctx.summary.put(summary);
  ctx.summary.close();
  if (ctx.summary.name == standardOutput.name && ctx.summary.error != 0 && firstStdoutError.load() != 0) {
    ctx.summary.error = firstStdoutError.load();
  }
  status = checked_status(status, {&ctx.record, &ctx.trace, &ctx.log, &standardOutput, &ctx.summary, &ctx.summaryJson},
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
  close_log();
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

// The scenarios shipped with the runner: NAME for each NAME.json in the
// scenario folder, sorted, and "default", which is also built in.
std::vector<std::string> shipped_scenarios() {
  std::vector<std::string> names = {"default"};
  std::error_code ec;
  for (std::filesystem::directory_iterator it(scenario_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    if (path.extension() == ".json" && it->is_regular_file(ec)) names.push_back(path.stem().string());
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : ", ") + w;
  return out;
}

// A usage error: the message, where to look, status 64.
bool usage_error(int* exitCode, const std::string& message) {
  std::fprintf(stderr, "orientd-vphone: %s\n(orientd-vphone --help lists the options)\n", message.c_str());
  *exitCode = kExitUsage;
  return false;
}

// A number written in full (no trailing text), finite.
bool parse_number(const std::string& text, double* out) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) != 0) return false;
  char* end = nullptr;
  errno = 0;
  *out = std::strtod(text.c_str(), &end);
  return end != nullptr && *end == '\0' && errno != ERANGE && std::isfinite(*out);
}

bool parse_options(int argc, char** argv, RunnerOptions* o, int* exitCode) {
  const std::vector<std::string> scenarios = shipped_scenarios();
  CLI::App app{"Runs the orientd daemon on a virtual phone: a scenario drives the compass driver, the\n"
               "magnetometer, the accelerometer, the key device, the board file and the settings folder,\n"
               "on a clock that advances only while the daemon waits.",
               "orientd-vphone"};
  app.footer(
      "Arguments after \"--\" go to the daemon (\"-- -s\" the bench console, \"-- -d\" the orientation\n"
      "sweep). In a console run the status lines and the summary go to standard error (or --summary\n"
      "FILE), so that standard output holds the console's dialogue alone.\n"
      "\n"
      "Shipped scenarios: " +
      joined(scenarios) +
      ". For example:\n"
      "  orientd-vphone --scenario combo --speed 0 --record combo.csv --log combo.log\n"
      "  orientd-vphone --speed 1 -- -s                 (the bench console at the terminal)\n"
      "  orientd-vphone --population example.json --phone 7 --speed 0 --summary-json phone-7.json\n"
      "\n"
      "The daemon's log lines go to the file of --log; the summary counts them, each text once.\n"
      "SIGTERM, SIGINT and SIGHUP sent to orientd-vphone reach the daemon as they would on a phone, and\n"
      "the run ends with the daemon's status; only in a console run that reads a terminal (no \"console\"\n"
      "list in the scenario) does Ctrl-C release the stop key instead. The run ends when the scenario can\n"
      "no longer advance (e.g. the daemon waits for a compass open and none is scheduled), at --duration,\n"
      "or when the daemon's entry returns.\n"
      "\n"
      "Exit status: the daemon's or the console's own, or one of the runner's.\n"
      "  0    the daemon ran until the scenario's end (or ended on a signal after its save); the console\n"
      "       quit with \"Q\", saved, and no factory test failed last; a phone without the chip\n"
      "  1    the console cannot start, or its devices fail\n"
      "  2    the calibration was not saved\n"
      "  3    the console ended before \"Q\" (end of input, hang-up, closed output, a signal), after its save\n"
      "  4    \"Q\" and saved, but the last factory test failed\n"
      "  5    another process owns the devices and the settings file\n"
      "  255  an accelerometer name the daemon does not know\n"
      "  64   a usage error: an unknown option, a bad value, an argument before \"--\", an unknown scenario,\n"
      "       a --phone outside the population\n"
      "  65   the scenario or population file cannot be read or is not valid, or the root folder cannot be\n"
      "       prepared\n"
      "  71   the daemon's thread cannot be started\n"
      "  74   an output cannot be written: --record, --trace, --log, --summary, --summary-json,\n"
      "       --write-scenario, or standard output in a run that is not a console run\n"
      "  75   a console run that the scenario's end cut short (no \"Q\" yet)\n"
      "A signal that the daemon has no handler for ends orientd-vphone as that signal would.");
  app.add_option("--scenario", o->scenario,
                 "scenario name (" + joined(scenarios) + ": a file NAME.json in " + std::string(scenario_dir()) +
                     ") or a JSON file")
      ->type_name("NAME|FILE")
      ->capture_default_str();
  app.add_option("--speed", o->speed, "scenario seconds per real second; 0 or \"max\" runs as fast as possible")
      ->type_name("X")
      ->capture_default_str();
  app.add_option("--duration", o->duration, "end the run at this scenario time (seconds, above 0)")->type_name("S");
  app.add_option("--record", o->record,
                 "write every report to this CSV file: time, reported and true azimuth, pitch, roll in\n"
                 "degrees, level, temperature, accelerometer and field vectors, then the offset in use, the\n"
                 "DAC setting, the temperature byte and the true offset (scripts/plot draws it)")
      ->type_name("FILE");
  app.add_option("--root", o->root,
                 "root folder of the phone's files (proc/app_info, data/misc/magd_set.txt); kept after the\n"
                 "run, so the settings file survives between runs (default: a temporary folder, removed)")
      ->type_name("DIR");
  app.add_option("--trace", o->trace,
                 "write one line per event to this file: device opens and closes, activations, register\n"
                 "reads and writes (DAC searches marked), reports, sleeps, threads")
      ->type_name("FILE");
  app.add_option("--log", o->log,
                 "write the daemon's log lines to this file, as liblog writes them on a host (\"TAG P date\n"
                 "pid tid message\"); without it they are only counted in the summary")
      ->type_name("FILE");
  app.add_option("--summary", o->summary,
                 "write the summary to this file instead of standard output (standard error in a console run)")
      ->type_name("FILE");
  app.add_flag("--quiet", o->quiet, "no status lines (the summary is still printed)");
  app.add_option("--population", o->population,
                 "run a phone of this population file (vphone/scenario/population.h) instead of a scenario;\n"
                 "--phone names which")
      ->type_name("FILE");
  app.add_option("--phone", o->phone, "the phone's index in the population (0 .. phones - 1)")->type_name("N");
  app.add_option("--write-scenario", o->writeScenario,
                 "write the phone's scenario (JSON, as --scenario reads it) to this file before the run")
      ->type_name("FILE");
  app.add_option("--summary-json", o->summaryJson,
                 "write the summary's figures as JSON to this file as well (a population's phone: with what\n"
                 "was drawn for it)")
      ->type_name("FILE");
  app.set_version_flag("--version", std::string("orientd-vphone ") + kVersion);
  app.allow_extras();

  // Everything after the first "--" is the daemon's, untouched.
  int runner_argc = argc;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      runner_argc = i;
      o->daemonArgs.assign(argv + i + 1, argv + argc);
      break;
    }
  }
  try {
    app.parse(runner_argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {  // --help, --version
      *exitCode = app.exit(e);
      return false;
    }
    return usage_error(exitCode, e.what());
  }
  for (const auto& [name, value] : {std::pair<const char*, const std::string*>{"--record", &o->record},
                                    {"--root", &o->root},
                                    {"--trace", &o->trace},
                                    {"--log", &o->log},
                                    {"--summary", &o->summary},
                                    {"--scenario", &o->scenario},
                                    {"--population", &o->population},
                                    {"--phone", &o->phone},
                                    {"--write-scenario", &o->writeScenario},
                                    {"--summary-json", &o->summaryJson}}) {
    if (app.count(name) > 0 && value->empty()) return usage_error(exitCode, std::string(name) + ": empty");
    // "--record --quiet": the value was forgotten, and the next option taken for it.
    for (const CLI::Option* other : app.get_options()) {
      for (const std::string& long_name : other->get_lnames()) {
        const std::string option = "--" + long_name;
        if (*value == option || value->rfind(option + "=", 0) == 0) {
          return usage_error(exitCode, std::string(name) + ": expected a value, not the option " + option);
        }
      }
    }
  }
  for (const std::string& extra : app.remaining()) {
    if (!extra.empty() && extra[0] == '-') return usage_error(exitCode, "unknown option \"" + extra + "\"");
    const bool scenario_like = std::find(scenarios.begin(), scenarios.end(), extra) != scenarios.end() ||
                               (extra.size() > 5 && extra.compare(extra.size() - 5, 5, ".json") == 0);
    if (scenario_like) {
      return usage_error(exitCode, "unexpected argument \"" + extra + "\": a scenario is chosen with --scenario " +
                                       extra);
    }
    return usage_error(exitCode, "unexpected argument \"" + extra +
                                     "\": arguments for the daemon go after \"--\" (e.g. \"-- -s\")");
  }
  if (o->speed == "max") {
    o->speedValue = 0;
  } else if (!parse_number(o->speed, &o->speedValue) || o->speedValue < 0) {
    return usage_error(exitCode, "--speed: expected a number >= 0 or \"max\", not \"" + o->speed + "\"");
  }
  if (app.count("--duration") > 0 && (!parse_number(o->duration, &o->durationValue) || !(o->durationValue > 0))) {
    return usage_error(exitCode,
                       "--duration: expected a number of scenario seconds above 0, not \"" + o->duration + "\"");
  }
  const bool population = app.count("--population") > 0;
  if (population && app.count("--scenario") > 0) {
    return usage_error(exitCode, "--population and --scenario: give one of them");
  }
  if (population != (app.count("--phone") > 0)) {
    return usage_error(exitCode, "--population and --phone go together");
  }
  if (app.count("--write-scenario") > 0 && !population) {
    return usage_error(exitCode, "--write-scenario writes a population's phone: give --population and --phone");
  }
  if (population) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(o->phone.c_str(), &end, 10);
    if (o->phone.empty() || !std::isdigit(static_cast<unsigned char>(o->phone[0])) || *end != '\0' || errno != 0) {
      return usage_error(exitCode, "--phone: expected a phone's index (0, 1, ...), not \"" + o->phone + "\"");
    }
    o->phoneIndex = n;
  }
  return true;
}

// Whether a scenario given by name (not a path) names no shipped scenario.
bool unknown_scenario_name(const std::string& name) {
  const bool is_path = name.find('/') != std::string::npos ||
                       (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0);
  if (is_path || name == "default") return false;
  std::error_code ec;
  return !std::filesystem::exists(std::string(scenario_dir()) + "/" + name + ".json", ec);
}

// Opens one of the runner's output files; false (with the message) when it
// cannot be opened.
bool open_runner_output(const char* option, const std::string& path, Output* out) {
  *out = {std::string(option) + " " + path, open_output(path)};
  if (out->file != nullptr) return true;
  std::fprintf(stderr, "orientd-vphone: %s %s: %s\n", option, path.c_str(), std::strerror(errno));
  return false;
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
  double durationS = o.durationValue;
  if (!o.population.empty()) {
    PopulationPhone phone;
    int status = 0;
    if (!load_population_phone(o.population, o.phoneIndex, &phone, &error, &status)) {
      std::fprintf(stderr, "orientd-vphone: %s\n", error.c_str());
      return status;
    }
    ctx.scenario = std::move(phone.scenario);
    ctx.phoneDrawJson = phone.drawJson;
    if (durationS <= 0) durationS = phone.durationS;
    if (!o.writeScenario.empty()) {
      Output written;
      if (!open_runner_output("--write-scenario", o.writeScenario, &written)) return kExitOutputFailed;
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
    if (!load_scenario(o.scenario, scenario_dir(), &ctx.scenario, &error)) {
      std::fprintf(stderr, "orientd-vphone: %s\n", error.c_str());
      return kExitScenario;
    }
  }
  if (!o.record.empty()) {
    if (!open_runner_output("--record", o.record, &ctx.record)) return kExitOutputFailed;
    ctx.record.put(record_header() + "\n");
  }
  if (!o.trace.empty() && !open_runner_output("--trace", o.trace, &ctx.trace)) return kExitOutputFailed;
  if (!o.log.empty() && !open_runner_output("--log", o.log, &ctx.log)) return kExitOutputFailed;
  if (!o.summary.empty() && !open_runner_output("--summary", o.summary, &ctx.summary)) return kExitOutputFailed;
  if (!o.summaryJson.empty() && !open_runner_output("--summary-json", o.summaryJson, &ctx.summaryJson)) {
    return kExitOutputFailed;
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
    return kExitScenario;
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

  if (!o.quiet) ctx.status = ctx.consoleRun ? stderr : stdout;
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
  // Every daemon thread waits while the clock advances: the moment to follow
  // the formation profile, to look at the settings file (a save runs between
  // two waits, so the file holds the whole of it or none) and to score the
  // reports sent before.
  set_advance_hook([combo](Micros from, Micros to) {
    RunContext& c = *context;
    apply_formation(c.scenario.formation, to);
    // A save happened at `from`, the time at which the daemon last ran.
    if (combo) {
      watch_settings(c.settingsPath, static_cast<double>(from) / 1e6, &c.settingsWatch);
      c.tally.comboCalibrationS = c.settingsWatch.firstComboCalibrationS;
    }
    tally_settle(&c.tally, c.scenario, to);
    const long second = static_cast<long>(to / 1000000);
    if (c.status == nullptr || second == static_cast<long>(from / 1000000)) return;
    const RecordedReport* last = c.lastReport ? &*c.lastReport : nullptr;
    std::fprintf(c.status, "%s\n", format_status(second, last, combo).c_str());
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

  // Ends the run as soon as an output has failed.
  std::thread([] {
    std::unique_lock<std::mutex> lock(outputFailedMutex);
    outputFailedChanged.wait(lock, [] { return outputFailed; });
    lock.unlock();
    finish(kExitOutputFailed);
  }).detach();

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
