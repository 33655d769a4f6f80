// orientd-vphone's command line: the options, the scenario (or a population's
// phone), one phone run (run_phone), then what the run shows: the summary, its JSON, and a clean end
// of the process.
#include "vphone/runner/runner.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "vphone/phone/backend.h"
#include "vphone/runner/run_phone.h"
#include "vphone/runner/runner_recording.h"
#include "vphone/runner/runner_exit.h"
#include "vphone/runner/runner_fleet.h"
#include "vphone/runner/runner_json.h"
#include "vphone/runner/runner_options.h"
#include "vphone/runner/runner_output.h"
#include "vphone/runner/runner_summary.h"

#ifdef ORIENTD_COVERAGE
// gcov's runtime: writes the coverage counters out now (the process ends with
// _exit, which skips the dump at exit).
extern "C" void __gcov_dump(void);
#endif

namespace vphone {
namespace {

// "SIGUSR1", "SIGRTMIN+2": the C library's abbreviation of the signal.
std::string signal_name(int sig) {
  if (sig >= SIGRTMIN && sig <= SIGRTMAX) return "SIGRTMIN+" + std::to_string(sig - SIGRTMIN);
  const char* abbrev = ::sigabbrev_np(sig);
  return abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

// Standard output flushed, with the reason of its first failed write.
Output flushed_stdout() {
  Output out{"standard output", stdout};
  out.close();
  if (out.error != 0 && first_stdout_error() != 0) out.error = first_stdout_error();
  return out;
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

// The last of every ending: standard error out, the coverage counters
// written, the process ended (run_phone has removed its temporary root).
[[noreturn]] void end_process(int status) {
  std::fflush(stderr);
#ifdef ORIENTD_COVERAGE
  __gcov_dump();
#endif
  _exit(status & 0xff);
}

// The daemon had no handler for a signal that came: the process ends as that
// signal ends it on a phone, killed.
[[noreturn]] void die_by_signal(int sig) {
  std::fprintf(stderr, "orientd-vphone: %s ended the daemon, which has no handler for it\n", signal_name(sig).c_str());
  std::fflush(stderr);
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

}  // namespace

int runner_main(int argc, char** argv) {
  // The signals that end a process on a phone go to the daemon (run_phone);
  // they are blocked from the start, so that one that comes early waits for it.
  const sigset_t ending = ending_signals();
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  RunnerOptions o;
  int exit_code = 0;
  if (!parse_options(argc, argv, &o, &exit_code)) return exit_code;
  keep_stdout_errors();

  std::string error;
  Scenario scenario;
  double durationS = o.durationValue;
  std::string phoneDraw;  // a population's phone: what was drawn for it (JSON)
  if (!o.recording.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(o.recording, ec)) {
      std::fprintf(stderr, "orientd-vphone: --recording %s: no such folder\n", o.recording.c_str());
      return kExitNoScenario;
    }
    if (!recording_scenario(o.recording, o.platform, o.recordingChip, o.interpolate, &scenario, &error)) {
      std::fprintf(stderr, "orientd-vphone: %s\n", error.c_str());
      return kExitScenario;
    }
  } else if (!o.population.empty()) {
    PopulationPhone phone;
    int status = 0;
    if (!input_readable("--population", o.population)) return kExitNoScenario;
    if (!load_population_phone(o.population, o.phoneIndex, &phone, &error, &status)) {
      std::fprintf(stderr, "orientd-vphone: %s\n", error.c_str());
      return status;
    }
    scenario = std::move(phone.scenario);
    phoneDraw = phone.drawJson;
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
    if (!load_scenario(o.scenario, scenario_dir(), &scenario, &error)) {
      std::fprintf(stderr, "orientd-vphone: %s\n", error.c_str());
      return kExitScenario;
    }
  }
  // The summary's files, opened before the run, so that a run is not made in
  // vain.
  Output summary;
  Output json;
  if (!o.summary.empty() && !open_runner_output("--summary", o.summary, &summary)) return kExitCannotCreate;
  if (!o.summaryJson.empty() && !open_runner_output("--summary-json", o.summaryJson, &json)) {
    return kExitCannotCreate;
  }

  RunOptions run;
  run.daemonArgs = o.daemonArgs;
  run.speed = o.speedValue;
  if (durationS > 0) run.durationS = durationS;
  run.root = o.root;
  run.record = o.record;
  run.trace = o.trace;
  run.log = o.log;
  run.statusLines = !o.quiet;
  run.statusFile = o.status;
  RunResult result = run_phone(scenario, run);
  // A run that could not start has said why; its files close as the process
  // ends.
  if (!result.ran && !result.signal) return result.status;
  if (result.signal) die_by_signal(*result.signal);

  const bool console = result.kind == RunKind::Console;
  // An output that could not be written ends the run without a summary, which
  // would look like a result.
  if (result.record.error != 0 || result.trace.error != 0 || result.logOutput.error != 0 ||
      result.statusFile.error != 0 || (!console && first_stdout_error() != 0)) {
    const Output standardOutput = flushed_stdout();
    end_process(checked_status(result.status,
                               {&result.record, &result.trace, &result.logOutput, &result.statusFile, &standardOutput},
                               console ? &standardOutput : nullptr));
  }
  if (summary.file == nullptr) {
    summary = console ? Output{"standard error", stderr} : Output{"standard output", stdout};
  }
  // What standard output holds (the status lines, the daemon's own texts) goes
  // out before the summary.
  const Output standardOutput = flushed_stdout();
  summary.put(format_run_summary(result));
  summary.close();
  if (summary.name == standardOutput.name && summary.error != 0 && first_stdout_error() != 0) {
    summary.error = first_stdout_error();
  }
  int status = checked_status(
      result.status, {&result.record, &result.trace, &result.logOutput, &result.statusFile, &standardOutput, &summary},
      console ? &standardOutput : nullptr);
  if (json.file != nullptr) {
    json.put(run_result_json(result, status, {{"phone", phoneDraw.empty() ? "null" : phoneDraw}}));
    json.close();
    status = checked_status(status, {&json});
  }
  if (!result.note.empty()) std::fprintf(stderr, "orientd-vphone: %s\n", result.note.c_str());
  end_process(status);
}

}  // namespace vphone
