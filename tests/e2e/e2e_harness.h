// Runs orientd (on the virtual phone, orientd-vphone, or the plain binary) as a
// child process and reads back everything it leaves behind: exit status,
// standard output and error, the daemon's log lines, the --record CSV, the
// --trace events and the settings file under --root.
//
// Each test writes its scenario as JSON into its own temporary folder and runs
// it unpaced (--speed 0): the virtual clock is deterministic, so times and
// rates in the trace and the record are exact.
//
// A wrong daemon fails fast instead of hanging the suite:
//   - every run has a scenario-time bound (--duration): the scenario's last
//     event plus a margin, or the test's own; a run that reaches a bound it
//     did not ask for failed (the daemon did not finish what the scenario asks);
//   - a run whose trace shows the daemon running on at one scenario instant
//     without waiting (time frozen: it spins) is killed at once;
//   - wall-clock backstops: each run has its timeout, and all the runs of one
//     test together at most kTestWallBudgetS.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace e2e {

using Json = nlohmann::json;

// Microseconds of scenario time (the trace and the record print seconds with
// six decimals, so this is exact).
using Micros = int64_t;
constexpr Micros kSecond = 1000000;
constexpr Micros seconds(double s) { return static_cast<Micros>(s * 1e6 + (s >= 0 ? 0.5 : -0.5)); }

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);

// ---------------------------------------------------------------- processes

// Wall-clock time all the runs of one test may take together.
inline constexpr double kTestWallBudgetS = 45;
// Trace lines at one scenario instant beyond which a run counts as spinning: a
// daemon waits (and so lets time move) at least every few requests; the most
// a sound run writes at one instant is a console reading a long scripted line
// (two lines per character).
inline constexpr long kSpinTraceLines = 500000;

struct ProcessOptions {
  bool closeStdin = false;  // start the child with descriptor 0 closed (else /dev/null)
  double timeoutS = 30;     // wall-clock limit of this run (within the test's budget); sanitizer and
                            // emulated builds are several times slower than a plain one
  bool hostProgram = false;  // a program of this machine (python3), never run under a cross build's emulator
  std::string watchTrace;    // a --trace file to watch for a daemon that spins
  std::vector<std::string> runAs;  // a program that runs it as another user ("setpriv", its options), or none
};

struct ProcessResult {
  bool timedOut = false;  // killed at the timeout
  bool exited = false;    // ended through exit (not a signal)
  int exitStatus = -1;    // 0..255 when exited
  int signal = 0;         // the signal that ended it otherwise
  std::string out;
  std::string err;
  std::string spinning;  // killed as spinning: the trace's last line, else empty
  std::optional<double> reachedBound;  // the scenario-time bound it ran into, if it did
};

// Runs argv[0] with the arguments, standard output and error going to files in
// `folder` (named after `name`), and waits for it.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& folder, const std::string& name,
                          const ProcessOptions& options = {});

// ---------------------------------------------------------------- what a run leaves

// One line of the --trace file: "12.340000 T2 write E1 00 00 00 dac-search".
struct TraceLine {
  Micros time = 0;
  int thread = 0;
  std::string event;              // "write", "report", "thread-end", ...
  std::vector<std::string> args;  // the words after the event
  std::string text;               // the whole line
};

// One line of the --record CSV: the report beside the truth.
struct RecordRow {
  Micros time = 0;
  double azimuth = 0, pitch = 0, roll = 0;  // reported, degrees
  double trueAzimuth = 0, truePitch = 0, trueRoll = 0;
  int level = 0;
  int temperature = 0;
  std::array<int, 3> accel{};
  std::array<int, 3> mag{};
  // The daemon's calibration at the report: the offset in use (MZ3107 in field
  // units, the combined chip in its counts), the MZ3107's DAC setting and
  // temperature byte (none on the combined chip), and the true offset.
  std::array<int, 3> offset{};
  std::optional<std::array<int, 3>> dac;
  std::optional<int> rawTemperature;
  std::array<double, 3> trueOffset{};
};

// One line of the Android log as liblog writes it to standard error on a host:
// "TAG P MM-DD hh:mm:ss  PID  TID message" (the tag may be empty, the
// numbers are padded with blanks).
struct LogLine {
  std::string tag;      // "" for a message logged with an empty tag
  char priority = 0;    // 'V', 'D', 'I', 'W', 'E', 'F'
  std::string message;  // with its own final line feed when it had one
  bool operator==(const LogLine&) const = default;
};
inline void PrintTo(const LogLine& l, std::ostream* os) {
  *os << "{tag \"" << l.tag << "\", " << l.priority << ", \"" << l.message << "\"}";
}

struct PhoneRun {
  ProcessResult process;
  std::string root;  // the phone's root folder (--root)
  std::vector<TraceLine> trace;
  std::vector<RecordRow> record;
  std::string logText;                  // the daemon's log as the runner wrote it (--log)
  std::vector<std::string> log;         // messages of the ORIENTD error lines in it
  std::vector<LogLine> logLines;        // every line of it, any tag and priority
  std::optional<std::string> settings;  // the settings file after the run, if there is one

  // The trace lines of one event, in order.
  std::vector<TraceLine> events(const std::string& event) const;
  // The workers of the activations: the threads that the daemon's main thread
  // (T1) started once it had begun waiting for opens, in order. (The thread it
  // starts before, the relay of its ending signals, is not one.)
  std::vector<int> workers() const;
  // At each open of the accelerometer on the main thread: whether it set the
  // delay to 100 before it next waited or started a worker.
  std::vector<bool> accel_opens() const;
  // How the main thread released the accelerometer after each close: true
  // when it kept it open at delay 1000, false when it closed it (whichever
  // came first).
  std::vector<bool> accel_releases() const;
  // The daemon's output for a failure message: status, standard output and
  // error, and the tail of the trace.
  std::string context() const;
};

struct PhoneOptions {
  std::vector<std::string> daemonArgs;  // after "--"
  std::string root;                     // empty: "root" in the test's folder
  std::string name = "run";             // file prefix, so that several runs share a folder
  bool recordAndTrace = true;           // --record and --trace
  // The run's end (--duration) when the test means it to end there; without
  // it the run's bound is scenario_bound(scenario) and reaching it fails.
  std::optional<double> durationS;
  ProcessOptions process;
  // An empty lock file beside the settings file before the run, as the
  // service leaves it (for a folder made read-only later: without the file a
  // console or a daemon started by hand cannot take the lock).
  bool lockFile = false;
};

// Writes the scenario into the folder and runs orientd-vphone on it, unpaced,
// with the daemon's log in the folder (--log).
PhoneRun run_phone(const TempFolder& folder, const Json& scenario, const PhoneOptions& options = {});

// The scenario-time bound of a run: its last event (motion, activations, keys,
// console lines, formation changes; 125 s of start-up calibration on a
// combined chip) plus a margin of 30 s. A daemon that does what the scenario
// asks has ended by then.
double scenario_bound(const Json& scenario);
// The scenario time at which a run ended, from its summary ("== orientd-vphone
// summary: scenario NAME, 12.34 s of scenario time =="), if it printed one.
std::optional<double> scenario_end(const ProcessResult& process);
// Marks the run as having reached the bound (--duration bound) it was given
// without asking for it.
void note_bound(ProcessResult* process, double bound);

// Every log line in text that liblog wrote (standard error of a program on a
// host, the --log file of orientd-vphone), in order. Other text (the runner's
// own lines, a sanitizer's report) is left out. A message with a
// line feed inside keeps only its first line (the daemon logs none such).
std::vector<LogLine> log_lines(const std::string& err);
// The messages of the log lines with this tag and priority, in order.
std::vector<std::string> log_messages(const std::vector<LogLine>& lines, const std::string& tag, char priority = 'E');
// The messages of the daemon's log lines (tag "ORIENTD", priority ERROR) in
// standard error, each with its own final line feed.
std::vector<std::string> log_messages(const std::string& err);

// Passes when the child ran to its end with this exit status, within its
// bounds (no timeout, no spin, no scenario-time bound reached), and no
// sanitizer reported anything on standard error.
::testing::AssertionResult ended_with(const ProcessResult& process, int status);

// ---------------------------------------------------------------- scenario pieces

// The test phone: a K3100 board whose hard-iron offset drives the field bytes
// into saturation while the DAC is at zero, 48 uT at 60 degrees inclination.
// Everything but motion and activations.
Json phone();
Json hold(double duration, double azimuth, double pitch = 0, double roll = 0);
Json hold_on(double duration);  // keeps the previous segment's end attitude
Json turn(double duration, const char* axis, double rate);
Json figure_eight(double duration);
Json activation(double open, double close, bool opened = true);

// Scenario = phone + motion segments + activations.
Json scenario(const Json& segments, const Json& activations);

// ---------------------------------------------------------------- values in the trace

// A byte as the trace prints it ("8D").
int hex_byte(const std::string& s);
// The signed value of a DAC setting: bit 7 the polarity (set = +), bits 6..0
// the magnitude, so 0x8D is +13 and 0x0A is -10.
int signed_dac(int byte);

// ---------------------------------------------------------------- angles

// reported - truth the short way round, in (-180, 180].
double angle_error(double reported, double truth);

struct ErrorStats {
  int n = 0;
  double sumSquares = 0;
  double maxAbs = 0;
  void add(double e);
  double rms() const;
};

}  // namespace e2e
