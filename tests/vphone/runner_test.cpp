// orientd-vphone as a program (the built binary), and the pieces of its
// record and summary.
#include <android/log.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend_harness.h"
#include "emulator.h"
#include "runner_harness.h"
#include "measure/measurement_loop.h"
#include "platform/platform.h"
#include "vphone/runner/runner.h"
#include "vphone/runner/runner_formation.h"
#include "vphone/runner/runner_log.h"

extern char** environ;

namespace vphone_test {
namespace {

using namespace vphone;
namespace fs = std::filesystem;

// --help names every option, every exit status of a run, the shipped
// scenarios and an example.
TEST(Runner, HelpDocumentsEveryOptionAndStatus) {
  Scratch scratch;
  const Result r = run_vphone(scratch, "--help");
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* text : {"--scenario", "--speed", "--duration", "--record", "--root", "--quiet", "--trace",
                           "--summary", "--log", "--help", "--population", "--phone", "--write-scenario",
                           "--summary-json", "daemon", "Shipped scenarios: combo, combo-ten-minute, default, ten-minute.",
                           "orientd-vphone --scenario combo --speed 0", "  64   a usage error", "  65   the scenario",
                           "  66   the scenario or population file is missing", "  71   a thread of the run", "--status",
                           "  73   an output", "  74   an output", "  75   a console run", "  255  ",
                           "  5    another process"}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text << " missing from:\n" << r.out;
  }
}

// A scenario file that cannot be read or is no valid scenario: status 65,
// and nothing runs.
TEST(Runner, BadScenarioIsReportedAndNothingRuns) {
  Scratch scratch;
  const std::string file = scratch.write("broken.json", R"({"device": {"noiseCounts": "loud"}})");
  const std::string record = scratch.path("record.csv");
  Result r = run_vphone(scratch, "--scenario " + file + " --record " + record + " --speed 0");
  EXPECT_EQ(r.status, 65);
  EXPECT_NE(r.err.find(file + ": device.noiseCounts: expected a number"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(record));
  EXPECT_EQ(r.out.find("summary"), std::string::npos) << r.out;
  // A scenario file that is not there, or a folder: missing, 66.
  r = run_vphone(scratch, "--scenario " + scratch.path("none.json"));
  EXPECT_EQ(r.status, 66) << r.err;
  EXPECT_NE(r.err.find("none.json: cannot read the file: No such file or directory\n"), std::string::npos)
      << r.err;
  r = run_vphone(scratch, "--scenario " + scratch.path(""));
  EXPECT_EQ(r.status, 66) << r.err;
  EXPECT_NE(r.err.find("cannot read the file: Is a directory\n"), std::string::npos) << r.err;
  // A root folder that cannot be made: an output that cannot be created, 73.
  r = run_vphone(scratch, "--speed 0 --root /dev/null/phone");
  EXPECT_EQ(r.status, 73) << r.err;
  EXPECT_NE(r.err.find("cannot prepare the root folder /dev/null/phone"), std::string::npos) << r.err;
}

// Every usage error ends with 64 and one clear line, before anything runs:
// CLI11's own refusals and the runner's checks of the values alike.
TEST(Runner, EveryUsageErrorEnds64) {
  Scratch scratch;
  struct Row {
    std::string args;
    std::string message;
  };
  const std::string duration = "--duration: expected a number of scenario seconds above 0, not ";
  const std::string speed = "--speed: expected a number >= 0 or \"max\", not ";
  const Row rows[] = {
      {"--duration 0", duration + "\"0\""},
      {"--duration -1", duration + "\"-1\""},
      {"--duration=nan", duration + "\"nan\""},
      {"--duration inf", duration + "\"inf\""},
      {"--duration 1e400", duration + "\"1e400\""},
      {"--duration 5s", duration + "\"5s\""},
      {"--speed -1", speed + "\"-1\""},
      {"--speed nan", speed + "\"nan\""},
      {"--speed -inf", speed + "\"-inf\""},
      {"--speed fast", speed + "\"fast\""},
      {"combo", "unexpected argument \"combo\": a scenario is chosen with --scenario combo"},
      {"-s", "unknown option \"-s\""},
      {"--bogus", "unknown option \"--bogus\""},
      // CLI11's refusals, in the runner's words.
      {"--speed 1 --speed 2", "--speed: given more than once"},
      {"--speed", "--speed: expected a value (X)"},
      {"--record", "--record: expected a value (FILE)"},
      {"--status", "--status: expected a value (FILE)"},
      {"--record --quiet", "--record: expected a value, not the option --quiet"},
      {"--scenario ''", "--scenario: empty"},
      {"--scenario no-such-one",
       "--scenario no-such-one: no such scenario; the shipped ones are combo, combo-ten-minute, default, ten-minute (or give a JSON file)"},
      {"--population p.json", "--population and --phone go together"},
      {"--phone 3", "--population and --phone go together"},
      {"--population p.json --phone 3 --scenario combo", "--population and --scenario: give one of them"},
      {"--population p.json --phone -3", "--phone: expected a phone's index (0, 1, ...), not \"-3\""},
      {"--write-scenario s.json", "--write-scenario writes a population's phone: give --population and --phone"},
  };
  for (const Row& row : rows) {
    const Result r = run_vphone(scratch, row.args);
    EXPECT_EQ(r.status, 64) << row.args << "\n" << r.err;
    EXPECT_EQ(r.err.rfind("orientd-vphone: " + row.message, 0), 0u) << row.args << "\n" << r.err;
    EXPECT_EQ(r.out.find("summary"), std::string::npos) << row.args << ": nothing ran\n" << r.out;
  }
}

// A population's phone: refused when the file is not valid (65, the key
// named) or the index lies outside it (64); run, it is the scenario it writes,
// and its summary's JSON carries what was drawn.
TEST(Runner, APopulationsPhoneRunsAsTheScenarioItWrites) {
  Scratch scratch;
  const std::string bad = scratch.write("bad.json", R"({"population": 1, "phones": 4, "heightKm": 900})");
  Result r = run_vphone(scratch, "--population " + bad + " --phone 0 --speed 0");
  EXPECT_EQ(r.status, 65);
  EXPECT_EQ(r.err, "orientd-vphone: " + bad + ": heightKm: must be at most 850\n");
  const std::string good = scratch.write("good.json", R"({"population": 1, "phones": 4, "durationS": 90,
      "usage": {"activations": 1, "activationS": 60}})");
  r = run_vphone(scratch, "--population " + good + " --phone 4 --speed 0");
  EXPECT_EQ(r.status, 64);
  EXPECT_NE(r.err.find("--phone 4: the population " + good + " has 4 phones (0 .. 3)"), std::string::npos) << r.err;

  const std::string written = scratch.path("phone-2.json"), json = scratch.path("phone-2.summary.json");
  r = run_vphone(scratch, "--population " + good + " --phone 2 --speed 0 --quiet --write-scenario " + written +
                              " --summary-json " + json);
  ASSERT_EQ(r.status, 0) << r.err;
  const Result alone = run_vphone(scratch, "--scenario " + written + " --speed 0 --quiet");
  ASSERT_EQ(alone.status, 0) << alone.err;
  // The same run but for the scenario's name in the summary's first line.
  const auto body = [](const std::string& text) { return text.substr(text.find(" s of scenario time")); };
  EXPECT_EQ(body(r.out), body(alone.out));
  std::ifstream in(json);
  const nlohmann::json summary = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(summary.is_object());
  EXPECT_EQ(summary["schema"], 1);
  EXPECT_EQ(summary["exitStatus"], 0);
  EXPECT_EQ(summary["phone"]["index"], 2);
  EXPECT_EQ(summary["phone"]["activations"], 1);
  EXPECT_NEAR(summary["phone"]["openS"].get<double>(), 60, 1e-9);
}

// Paced at 20 times real time; the first five scenario seconds (a quarter of a
// second of real time) take the default scenario through its first open.
TEST(Runner, DefaultScenarioRunsPacedAndEndsWithASummary) {
  Scratch scratch;
  const Result r = run_vphone(scratch, "--speed 20 --duration 5");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("summary: scenario default"), std::string::npos) << r.out;
}

// The run stops at --duration; status lines come once per scenario second
// unless --quiet.
TEST(Runner, DurationEndsTheRunAndQuietDropsTheStatusLines) {
  Scratch scratch;
  const std::string file = scratch.write("idle.json", R"({"activations": [{"open": 100, "close": 200}]})");
  Result r = run_vphone(scratch, "--scenario " + file + " --speed 0 --duration 2.5");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("2.50 s of scenario time"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[    2 s]"), std::string::npos) << r.out;
  r = run_vphone(scratch, "--scenario " + file + " --speed max --duration 2.5 --quiet");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("[    2 s]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("summary"), std::string::npos) << r.out;
}

// The summary can be kept apart from standard output: --summary FILE, and in a
// console run standard error, so that standard output holds only what the
// daemon printed.
TEST(Runner, SummaryGoesWhereAConsoleRunDoesNotPrint) {
  Scratch scratch;
  const std::string file = scratch.write("idle.json", R"({"activations": [{"open": 100, "close": 200}]})");
  Result r = run_vphone(scratch, "--scenario " + file + " --speed 0 --duration 2 --quiet --summary " +
                                     scratch.path("summary.txt"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("summary"), std::string::npos) << r.out;
  EXPECT_NE(read_file(scratch.path("summary.txt")).find("== orientd-vphone summary: scenario idle, 2.00 s"),
            std::string::npos);

  r = run_vphone(scratch, "--scenario " + file + " --speed 0 --duration 2 -- -s");
  EXPECT_EQ(r.out.find("summary"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("[    1 s]"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("== orientd-vphone summary"), std::string::npos) << r.err;

  r = run_vphone(scratch, "--scenario " + file + " --speed 0 --summary " + scratch.path("no/such/folder"));
  EXPECT_EQ(r.status, 73);
  EXPECT_NE(r.err.find("--summary"), std::string::npos) << r.err;
}

// A write of the record, the trace, the log, the summary or standard output
// that fails (a full disk: /dev/full), or an output that cannot be opened,
// ends the run with status 74 and a message naming the output, never with
// status 0.
TEST(Runner, OutputsThatCannotBeWrittenFailTheRun) {
  Scratch scratch;
  const std::string file = scratch.write("one.json", R"({"activations": [{"open": 1, "close": 3}]})");
  const std::string run = "--scenario " + file + " --speed 0 ";
  const std::string full = "cannot write: No space left on device\n";
  struct Row {
    std::string args;
    std::string stdoutTo;
    std::string message;
  };
  const Row rows[] = {
      {"--quiet --record /dev/full", "", "orientd-vphone: --record /dev/full: " + full},
      {"--quiet --trace /dev/full", "", "orientd-vphone: --trace /dev/full: " + full},
      {"--quiet --summary /dev/full", "", "orientd-vphone: --summary /dev/full: " + full},
      {"--quiet --log /dev/full", "", "orientd-vphone: --log /dev/full: " + full},
      {"--status /dev/full", "", "orientd-vphone: --status /dev/full: " + full},
      {"--quiet", "/dev/full", "orientd-vphone: standard output: " + full},
      // Standard output holds only the status lines; the summary goes to its file.
      {"--summary " + scratch.path("summary.txt"), "/dev/full", "orientd-vphone: standard output: cannot write"},
  };
  for (const Row& row : rows) {
    const Result r = run_vphone(scratch, run + row.args, row.stdoutTo);
    EXPECT_EQ(r.status, 74) << row.args << " > " << row.stdoutTo << "\n" << r.err;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << row.args << "\n" << r.err;
    // No summary that would look like a result.
    EXPECT_EQ(r.out.find("== orientd-vphone summary"), std::string::npos) << row.args << "\n" << r.out;
    EXPECT_EQ(r.err.find("== orientd-vphone summary"), std::string::npos) << row.args << "\n" << r.err;
    if (fs::exists(scratch.path("summary.txt"))) {
      EXPECT_EQ(fs::file_size(scratch.path("summary.txt")), 0u) << row.args;
    }
  }
  // An output that cannot be created (no such folder, a folder): 73, before
  // anything runs.
  const Row created[] = {
      {"--record " + scratch.path("no/such/folder/record.csv"), "", "--record " + scratch.path("no/such/folder")},
      {"--trace " + scratch.path(""), "", "Is a directory"},
      {"--status " + scratch.path("no/status.txt"), "", "--status " + scratch.path("no/status.txt")},
  };
  for (const Row& row : created) {
    const Result r = run_vphone(scratch, run + row.args, row.stdoutTo);
    EXPECT_EQ(r.status, 73) << row.args << "\n" << r.err;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << row.args << "\n" << r.err;
    EXPECT_EQ(r.out.find("summary"), std::string::npos) << row.args << "\n" << r.out;
  }
}

// In a console run standard output is the console's: a write that fails ends
// the console (as the end of its input does) with its own status, and the
// runner names the first failure's reason once.
TEST(Runner, ConsoleOwnsItsStandardOutput) {
  Scratch scratch;
  const std::string file = scratch.write("bench.json", R"({"console": ["n", "q"]})");
  const Result r = run_vphone(scratch, "--scenario " + file + " --speed 0 --quiet -- -s", "/dev/full");
  EXPECT_EQ(r.status, 3) << r.err;
  const std::string runner = "orientd-vphone: standard output: cannot write: No space left on device\n";
  ASSERT_NE(r.err.find(runner), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(runner), r.err.rfind(runner)) << "once";
  EXPECT_NE(r.err.find("orientd -s: standard output failed before Q: No space left on device\n"), std::string::npos)
      << r.err;
}

// A console run that the scenario's end cuts short has not done what it was
// asked: status 75 and a line that says so (0 is "Q, saved").
TEST(Runner, ConsoleRunCutShortByTheScenarioEnds75) {
  Scratch scratch;
  const std::string file = scratch.write("measuring.json", R"({"console": ["n", "1"]})");
  const Result r = run_vphone(scratch, "--scenario " + file + " --speed 0 --quiet --duration 2 -- -s");
  EXPECT_EQ(r.status, 75) << r.err;
  EXPECT_NE(r.err.find("orientd-vphone: the scenario ended before the console did (no \"Q\" yet): status 75\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("exit status           75: the scenario ended before the console did (no \"Q\" yet)\n"),
            std::string::npos)
      << r.err;
}

// A demo's orientations and a console's session are no measurements: their
// summaries say what means something for them, and score nothing against the
// truth.
TEST(Runner, DemoAndConsoleSummariesScoreNothing) {
  Scratch scratch;
  Result r = run_vphone(scratch, "--speed 0 --quiet --duration 3 -- -d");
  EXPECT_EQ(r.status, 0) << r.err;
  // The sweep reports at the open (1 s) and every 100 ms after, to the end.
  EXPECT_NE(r.out.find("reports               21 in 2.0 s of open compass (10.50 per second)\n"), std::string::npos)
      << r.out;
  // Its status lines show the sweep: no truth, no LEVEL.
  r = run_vphone(scratch, "--speed 0 --duration 3 -- -d");
  EXPECT_NE(r.out.find("[    2 s] sweep azimuth "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("LEVEL"), std::string::npos) << r.out;
  // The console saves the file's keys as it found them: LEVEL 3 stays, the
  // accelerometer's defaults are written.
  const std::string file = scratch.write(
      "bench.json", R"({"console": ["n", "q"], "settings": "[MZ3107]\nHSUC_HDST_FORM0=3\nHSUC_HO_FORM0.x=-7\n"})");
  const Result console = run_vphone(scratch, "--scenario " + file + " --speed 0 --quiet -- -s");
  EXPECT_EQ(console.status, 0) << console.err;
  for (const char* line : {"exit status           0: \"Q\", the calibration saved\n",
                           "stored calibration    before              after\n",
                           "  LEVEL               3                   3\n",
                           "  offset              -7 0 0              -7 0 0\n",
                           // beside an offset of LEVEL 1 or more, the truth (default phone: no hard iron)
                           "  true offset                             0 0 0\n",
                           "  accel sensitivity   256 256 256         256 256 256\n"}) {
    EXPECT_NE(console.err.find(line), std::string::npos) << line << " missing from\n" << console.err;
  }
  for (const std::string& summary : {r.out, console.err}) {
    for (const char* scored : {"errors against the truth", "LEVEL 2 was never reached", "DAC searches", ", true "}) {
      EXPECT_EQ(summary.find(scored), std::string::npos) << scored << " in\n" << summary;
    }
  }
  EXPECT_EQ(r.out.find("true "), std::string::npos) << r.out;
}

// While a paced console waits for the real standard input, the scenario clock
// goes on with the wall clock; unpaced it stands.
TEST(Runner, PacedConsoleClockMovesWhileTheUserTypes) {
  Scratch scratch;
  const auto scenario_seconds = [](const std::string& err) {
    const size_t at = err.find(" s of scenario time");
    return at == std::string::npos ? -1.0 : std::atof(err.c_str() + err.rfind(", ", at) + 2);
  };
  for (const char* speed : {"20", "0"}) {
    const std::string command = "(sleep 0.25; echo n; sleep 0.25) | " + emulator_command_prefix() + ORIENTD_VPHONE_BIN +
                                " --quiet --speed " + speed + " -- -s >/dev/null 2>" + scratch.path("err");
    const int rc = std::system(command.c_str());
    const std::string err = read_file(scratch.path("err"));
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 3) << err;
    const double s = scenario_seconds(err);
    if (std::string(speed) == "0") {
      EXPECT_EQ(s, 0.0) << err;
    } else {
      // Half a second of waiting at 20 times the wall clock is 10 s; the
      // program's own start (an emulator's, a sanitizer's) takes some of it.
      EXPECT_GE(s, 3.0) << err;
    }
  }
}

// A record that fails ends the run then, not at the end of the scenario.
// A record that cannot be written ends the run at its first line, before the
// daemon has run a scenario second, without a summary.
TEST(Runner, FailedRecordEndsTheRunAtOnce) {
  Scratch scratch;
  const Result r = run_vphone(scratch, "--speed 20 --record /dev/full");
  EXPECT_EQ(r.status, 74) << r.err;
  EXPECT_EQ(r.err, "orientd-vphone: --record /dev/full: cannot write: No space left on device\n");
  EXPECT_EQ(r.out, "") << "no status line, no summary";
}

// The root folder given with --root is the phone's: its board file is there
// and it stays after the run.
TEST(Runner, KeptRootHoldsThePhonesFiles) {
  Scratch scratch;
  const std::string file = scratch.write(
      "board.json", R"({"device": {"board": "MSM7X25_K3100.V1"}, "settings": "[MZ3107]\nAS.x=256\n"})");
  const std::string root = scratch.path("phone");
  const Result r = run_vphone(scratch, "--scenario " + file + " --speed 0 --quiet --duration 1 --root " + root);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(root + "/proc/app_info"), "board_id\nMSM7X25_K3100.V1\n");
  EXPECT_TRUE(fs::exists(root + "/data/misc/magd_set.txt"));
}

// The daemon answers an accelerometer it does not know with -1 and returns.
TEST(Runner, EntryResultBecomesTheExitStatus) {
  Scratch scratch;
  const std::string file = scratch.write("unknown.json", R"({"device": {"accelerometer": "xyz_9000"}})");
  const Result r = run_vphone(scratch, "--scenario " + file + " --speed 0 --quiet");
  EXPECT_EQ(r.status, 255) << r.err;
  EXPECT_NE(r.out.find("summary"), std::string::npos) << r.out;
}

// One activation of the daemon, seen in the record and the trace.
TEST(Runner, RecordAndTraceFollowTheActivation) {
  Scratch scratch;
  const std::string file = scratch.write("short.json", R"({"activations": [{"open": 1, "close": 2}]})");
  const std::string record = scratch.path("record.csv"), trace = scratch.path("trace.txt");
  const Result r =
      run_vphone(scratch, "--scenario " + file + " --speed 0 --quiet --record " + record + " --trace " + trace);
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream lines(read_file(record));
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, record_header());
  int reports = 0;
  while (std::getline(lines, line)) {
    const double t = std::atof(line.c_str());
    EXPECT_GT(t, 1.0) << line;
    EXPECT_LE(t, 2.0) << line;
    ++reports;
  }
  EXPECT_GT(reports, 0);
  const std::string events = read_file(trace);
  EXPECT_NE(events.find("1.000000 T1 wait-open 1\n"), std::string::npos);
  EXPECT_NE(events.find("2.000000 T1 wait-close\n"), std::string::npos);
  // T2 is the relay of the daemon's ending signals, T3 the worker.
  EXPECT_NE(events.find("T1 thread-start 3\n"), std::string::npos);
  EXPECT_NE(events.find("T3 write E0 00\n"), std::string::npos);  // the worker measures
}

// A combined-chip run's summary gives the time of the daemon's first save of
// new offsets, which the runner sees when the phone's file layer says that a
// file changed. The shipped scenario's compass is open before the start-up
// calibration has saved its offsets, so the save comes just before the
// daemon's first wait for the open returns.
TEST(Runner, ComboSummaryShowsTheStartUpCalibrationsSave) {
  Scratch scratch;
  const std::string summary = scratch.path("summary.txt"), trace = scratch.path("trace.txt");
  const Result r =
      run_vphone(scratch, "--scenario combo --speed 0 --duration 8 --quiet --summary " + summary + " --trace " + trace);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string events = read_file(trace);
  const size_t open = events.find(" T1 wait-open 1\n");
  ASSERT_NE(open, std::string::npos) << events;
  const size_t line = events.rfind('\n', open);
  const double opened_at = std::atof(events.c_str() + (line == std::string::npos ? 0 : line + 1));
  char expected[64];
  std::snprintf(expected, sizeof expected, "first calibration     %.2f s (first save of new offsets)\n", opened_at);
  EXPECT_NE(read_file(summary).find(expected), std::string::npos) << expected << read_file(summary);
}

TEST(Runner, RecordLinesCarryBothReportLayouts) {
  RecordedReport r;
  r.time = 1234567;
  r.values = {64 * 90, -64 * 10, 32, 25, 3, 3, -5, 6, -720, 100, -200, 300};
  r.truth = {91.5, -10.25, 0.5};
  RecordCalibration mz;
  mz.offset = {-7, 368, -753};
  mz.dac = std::array<int, 3>{10, 141, 12};
  mz.rawTemperature = 131;
  mz.trueOffset = {0.5, 368, -752};
  EXPECT_EQ(record_line(r, false, mz),
            "1.234567,90.000000,-10.000000,0.500000,91.5000,-10.2500,0.5000,3,25,-5,6,-720,100,-200,300,"
            "-7,368,-753,10,141,12,131,0.5,368.0,-752.0,,,");
  // The combined chip reports the field in positions 3..5 and nothing after;
  // it has no DAC and no temperature byte.
  RecordCalibration combo;
  combo.offset = {12, -30, 5};
  combo.trueOffset = {12, -30, 4};
  EXPECT_EQ(record_line(r, true, combo),
            "1.234567,90.000000,-10.000000,0.500000,91.5000,-10.2500,0.5000,,,,,,25,3,3,12,-30,5,,,,,12.0,-30.0,4.0,,,");
  const std::string header = record_header();
  EXPECT_EQ(std::count(header.begin(), header.end(), ','), 27);
  // A recording's run: no truth, the phone's own orientation last.
  RecordedReport recorded = r;
  recorded.phone = Attitude{350.25, 5.5, -2};
  RecordCalibration noTruth = mz;
  noTruth.noTruth = true;
  EXPECT_EQ(record_line(recorded, false, noTruth),
            "1.234567,90.000000,-10.000000,0.500000,,,,3,25,-5,6,-720,100,-200,300,"
            "-7,368,-753,10,141,12,131,,,,350.2500,5.5000,-2.0000");
  // Every line has the header's columns.
  for (const std::string& line : {record_line(r, false, mz), record_line(r, true, combo),
                                  record_line(recorded, false, noTruth)}) {
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 27) << line;
  }
}

// The record's numbers are the bytes printf's "%.4f" and "%.1f" give, in the
// corners of rounding: negative zero keeps its sign, a decimal halfway value
// rounds as its binary value lies (0.25 down to 0.2, 0.00005 up to 0.0001), a
// carry runs through every digit.
TEST(Runner, RecordNumbersRoundAsPrintfRounds) {
  RecordedReport r;
  r.time = 0;
  r.truth = {-0.0, 0.00005, -179.99995};
  RecordCalibration c;
  c.trueOffset = {1000000.05, -0.05, 0.25};
  EXPECT_EQ(record_line(r, true, c),
            "0.000000,0.000000,0.000000,0.000000,-0.0000,0.0001,-180.0000,,,,,,0,0,0,0,0,0,,,,,1000000.1,-0.1,0.2,,,");
}

// The DAC's polarity bit set is a positive shift.
TEST(Runner, TrueOffsetCountsTheDacWithItsPolarity) {
  struct Row {
    std::array<int, 3> dac;
    std::array<double, 3> expected;
  };
  const Row rows[] = {
      {{0, 0, 0}, {16 * 10.0, 16 * -20.0, 16 * 3.5}},
      {{0x8A, 0x0A, 0x80}, {16 * (10.0 + 160), 16 * (-20.0 - 160), 16 * 3.5}},
      {{0xFF, 0x7F, 0x01}, {16 * (10.0 + 16 * 127), 16 * (-20.0 - 16 * 127), 16 * (3.5 - 16)}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(true_offset_field_units({10, -20, 3.5}, r.dac), r.expected);
  }
}

// The record's true offset follows the chip's temperature (its drift away from
// 25 C) and counts the DAC setting given; the combined chip's is its own.
TEST(Runner, TrueOffsetAtFollowsTheTemperature) {
  Scenario s;
  s.device.chip.hardOffsetCounts = {10, -20, 3.5};
  s.device.chip.offsetDriftCountsPerDegC = {1, 0, -0.5};
  s.device.temperature.points = {{0, 25}, {10, 35}};
  s.combo.hardOffsetCounts = {40, -50, 60};
  EXPECT_EQ(true_offset_at(s, 0, false, {0, 0, 0}), (std::array<double, 3>{16 * 10.0, 16 * -20.0, 16 * 3.5}));
  // 30 C at 5 s: 5 degrees of drift.
  EXPECT_EQ(true_offset_at(s, 5, false, {0x81, 0, 0}),
            (std::array<double, 3>{16 * (15.0 + 16), 16 * (-20.0 - 0), 16 * (3.5 - 2.5)}));
  EXPECT_EQ(true_offset_at(s, 5, true, {0x81, 0, 0}), (std::array<double, 3>{40, -50, 60}));
}

// The summary's stored calibration is what the daemon's settings reader loads:
// values reduced to their low 16 bits, the first line of a key, 0 for a key
// that is missing.
TEST(Runner, StoredCalibrationIsTheDaemonsReading) {
  struct Row {
    const char* file;
    std::array<int, 3> offset0, dac0, offset1, combo;
    const char* why;
  };
  const Row rows[] = {
      {"[MZ3107]\nHSUC_HO_FORM0.x=-7\nHSUC_HO_FORM0.y=368\nHSUC_HO_FORM0.z=-753\nHSUC_HDAC_FORM0.x=10\n"
       "HSUC_HDAC_FORM0.y=141\nHSUC_HO_FORM1.x=1\n",
       {-7, 368, -753}, {10, 141, 0}, {1, 0, 0}, {0, 0, 0}, "missing keys read as 0"},
      {"[MZ3107]\nHSUC_HO_FORM0.x=70000\nHSUC_HO_FORM0.y=-32769\nHSUC_HO_FORM0.z=65536\n",
       {4464, 32767, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, "low 16 bits of a large value"},
      {"[MZ3107]\nHSUC_HO_FORM0.x=5\nHSUC_HO_FORM0.x=9\nHSUC_HO_FORM0.y= 12abc\n",
       {5, 12, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, "the first line of a key; digits up to the first other"},
      {"[MZ3107]\nx-offset0=12\ny-offset0=-40\nz-offset0=70007\n",
       {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {12, -40, 4471}, "the combined chip's offsets"},
  };
  Scratch scratch;
  for (const Row& r : rows) {
    const std::string path = scratch.write("magd_set.txt", r.file);
    const StoredCalibration c = read_stored_calibration(path);
    EXPECT_TRUE(c.found) << r.why;
    EXPECT_EQ(c.hardOffset[0], r.offset0) << r.why;
    EXPECT_EQ(c.dac[0], r.dac0) << r.why;
    EXPECT_EQ(c.hardOffset[1], r.offset1) << r.why;
    EXPECT_EQ(c.comboOffset, r.combo) << r.why;
    EXPECT_EQ(read_file(path), r.file) << "reading changed the file: " << r.why;
  }
  const StoredCalibration none = read_stored_calibration(scratch.path("none"));
  EXPECT_FALSE(none.found);
  EXPECT_EQ(none.hardOffset[0], (std::array<int, 3>{0, 0, 0}));
}

// The settings file's bytes, copied without following a link or blocking on
// a FIFO, and no more than the bound.
TEST(Runner, SettingsSnapshotsOnlyRegularFiles) {
  Scratch scratch;
  const std::string file = scratch.write("magd_set.txt", "[MZ3107]\nx-offset0=1\n");
  EXPECT_EQ(snapshot_settings(file), std::optional<std::string>("[MZ3107]\nx-offset0=1\n"));
  EXPECT_EQ(snapshot_settings(scratch.path("none")), std::nullopt);
  fs::create_symlink(file, scratch.path("link"));
  EXPECT_EQ(snapshot_settings(scratch.path("link")), std::nullopt);
  ASSERT_EQ(::mkfifo(scratch.path("fifo").c_str(), 0600), 0);
  EXPECT_EQ(snapshot_settings(scratch.path("fifo")), std::nullopt);
  EXPECT_EQ(snapshot_settings(scratch.path("")), std::nullopt);  // the folder
  const std::string big = scratch.write("big", std::string(kSettingsSnapshotMax + 10, 'x'));
  EXPECT_EQ(snapshot_settings(big)->size(), kSettingsSnapshotMax + 1);  // one more than the daemon reads
}

// The runner looks at the settings file each time the clock advances and
// keeps only the content last seen: a change counts, a look at the same
// content does not.
TEST(Runner, SettingsWatchSeesEachChange) {
  Scratch scratch;
  const std::string path = scratch.path("magd_set.txt");
  SettingsWatch w;
  watch_settings(path, 0, &w);
  EXPECT_TRUE(w.started);
  EXPECT_FALSE(w.last.has_value());
  scratch.write("magd_set.txt", "[MZ3107]\nx-offset0=0\n");
  watch_settings(path, 0.2, &w);
  EXPECT_FALSE(w.firstComboCalibrationS.has_value()) << "zeros are no offsets";
  scratch.write("magd_set.txt", "[MZ3107]\nx-offset0=1\n");  // same size, rewritten in place
  watch_settings(path, 0.4, &w);
  watch_settings(path, 0.5, &w);
  EXPECT_EQ(w.firstComboCalibrationS, 0.4);
  EXPECT_EQ(w.last, std::optional<std::string>("[MZ3107]\nx-offset0=1\n"));
  fs::remove(path);
  watch_settings(path, 0.6, &w);
  EXPECT_FALSE(w.last.has_value());
  EXPECT_EQ(w.firstComboCalibrationS, 0.4) << "the first one stays";
}

// GIVEN the settings file's contents over a combined-chip run, each noted
//       when it was seen
// THEN the first calibration is the first content whose offsets, as the
//      daemon reads them, are not all 0 and differ from those before the run.
TEST(Runner, FirstCalibrationIsTheFirstSaveOfNewOffsets) {
  const std::string zero = "[MZ3107]\nx-offset0=0\ny-offset0=0\nz-offset0=0\n";
  const std::string found = "[MZ3107]\nx-offset0=12\ny-offset0=-40\nz-offset0=7\n";
  const std::string wrapped = "[MZ3107]\nx-offset0=65536\ny-offset0=0\nz-offset0=131072\n";  // reads 0 0 0
  struct Row {
    std::vector<std::pair<double, std::optional<std::string>>> contents;
    std::optional<double> expected;
    const char* why;
  };
  const Row rows[] = {
      {{{0, std::nullopt}, {1.5, zero}, {12.25, found}}, 12.25, "no file, zeros, then offsets"},
      {{{0, std::nullopt}, {3.0, wrapped}, {4.0, found}}, 4.0, "values whose low 16 bits are 0 are no offsets"},
      {{{0, found}, {20.0, found}}, std::nullopt, "stored offsets saved again"},
      {{{0, found}, {20.0, std::nullopt}, {30.0, zero + "x-offset0=5\n"}}, std::nullopt, "the first line of a key"},
      {{{0, found}, {20.0, "[MZ3107]\nx-offset0=13\ny-offset0=-40\nz-offset0=7\n"}}, 20.0, "offsets changed"},
      {{{0, std::nullopt}, {1.0, found}, {2.0, found + "AS.x=256\n"}}, 1.0, "the first save, not a later one"},
      {{{0, std::nullopt}}, std::nullopt, "nothing saved"},
  };
  for (const Row& r : rows) {
    SettingsWatch w;
    for (const auto& [time, content] : r.contents) note_settings(&w, time, content);
    EXPECT_EQ(w.firstComboCalibrationS, r.expected) << r.why;
  }
}

// Feeds hand-made reports to a tally as the runner does: each report when the
// driver receives it, then the clock's advance to the next one (or the end),
// after the runner has looked at the settings file. A combined-chip run's
// first calibration is seen in the advance from the instant it was saved.
ReportTally tally_of(const Scenario& s, bool combo, const std::vector<RecordedReport>& reports,
                     std::optional<double> calibrationS = std::nullopt) {
  ReportTally t = new_tally(combo);
  for (size_t i = 0; i < reports.size(); ++i) {
    tally_report(&t, s, reports[i]);
    const Micros next = i + 1 < reports.size() ? reports[i + 1].time : kNoWake;
    if (next == reports[i].time) continue;  // the same instant: no advance between them
    if (calibrationS && static_cast<double>(reports[i].time) / 1e6 >= *calibrationS) t.comboCalibrationS = calibrationS;
    tally_settle(&t, s, next);
  }
  return t;
}

// A small hand-made MZ3107 run, every figure of its summary worked out by hand.
//   motion: turn 0..2 s, hold 2..7 s, then the hold's attitude stays;
//   compass open 0..4 s and 5..10 s (9 s); holds count from 1 s after the
//   later of the hold's start and the open.
//   report  time  level  reported (az, pitch, roll)  truth          errors (az, pitch, roll)  on a hold
//   r1      0.5   0      (40, 0, 0)                  (0, 0, 0)      not scored (LEVEL < 2)
//   r2      1.0   2      (13, 21, -7)                (10, 20, -5)   3, 1, -2                  no (turn)
//   r3      2.9   2      (94, -9.5, 31)              (100, -10, 30) -6, 0.5, 1                no (2.9 < 3)
//   r4      3.0   3      (2, 43.5, -19.75)           (358, 45, -20) 4, -1.5, 0.25             yes
//   r5      5.5   3      (188, -179, 10)             (180, 179, 11) 8, 2, -1                  no (open at 5)
//   r6      6.0   3      (268, 4.5, 60.5)            (270, 5, 60)   -2, -0.5, 0.5             yes
//   r7      8.0   3      (1, -30, -7.75)             (0, -33, -5)   1, 3, -2.75               yes (7 + 1)
TEST(Runner, SummaryFiguresOfASmallRecord) {
  Scenario s;
  s.name = "unit";
  MotionSegment turn, hold;
  turn.kind = MotionKind::Turn;
  turn.duration = 2.0;
  hold.kind = MotionKind::Hold;
  hold.duration = 5.0;
  s.motion.segments = {turn, hold};
  s.device.chip.hardOffsetCounts = {10, -20, 3};
  RunSnapshot run;
  run.now = 10000000;
  run.openIntervals = {{0, 4000000}, {5000000, 10000000}};
  run.dacSearches = 2;
  const auto report = [](double t, int level, Attitude reported, Attitude truth) {
    RecordedReport r;
    r.time = static_cast<Micros>(t * 1e6);
    r.openedAt = t < 4.0 ? 0 : 5000000;
    r.values[0] = static_cast<int16_t>(std::lround(reported.azimuth * 64));
    r.values[1] = static_cast<int16_t>(std::lround(reported.pitch * 64));
    r.values[2] = static_cast<int16_t>(std::lround(reported.roll * 64));
    r.values[4] = static_cast<int16_t>(level);
    r.truth = truth;
    return r;
  };
  const std::vector<RecordedReport> reports = {
      report(0.5, 0, {40, 0, 0}, {0, 0, 0}),         report(1.0, 2, {13, 21, -7}, {10, 20, -5}),
      report(2.9, 2, {94, -9.5, 31}, {100, -10, 30}), report(3.0, 3, {2, 43.5, -19.75}, {358, 45, -20}),
      report(5.5, 3, {188, -179, 10}, {180, 179, 11}), report(6.0, 3, {268, 4.5, 60.5}, {270, 5, 60}),
      report(8.0, 3, {1, -30, -7.75}, {0, -33, -5}),
  };
  StoredCalibration stored;
  stored.found = true;
  stored.hardOffset[0] = {150, -330, 50};
  stored.dac[0] = {0x8A, 0x0A, 0x80};

  const ReportTally tally = tally_of(s, false, reports);
  const SummaryFigures f = summarise(s, run, tally, stored);
  EXPECT_EQ(f.endS, 10.0);
  EXPECT_EQ(f.reports, 7u);
  EXPECT_EQ(f.openS, 9.0);
  EXPECT_DOUBLE_EQ(f.rate, 7.0 / 9.0);
  EXPECT_EQ(f.dacSearches, 2);
  EXPECT_EQ(f.levelFirstSeen, (std::vector<std::pair<int, double>>{{0, 0.5}, {2, 1.0}, {3, 3.0}}));
  EXPECT_EQ(f.scoredFromS, 1.0);
  EXPECT_EQ(f.holdSettleS, 1.0);
  struct Expected {
    const char* angle;
    double rms, max, holdRms, holdMax;
  };
  const Expected expected[3] = {
      // azimuth: 9 + 36 + 16 + 64 + 4 + 1 = 130 over 6; holds 16 + 4 + 1 = 21 over 3
      {"azimuth", std::sqrt(130.0 / 6), 8, std::sqrt(21.0 / 3), 4},
      // pitch: 1 + 0.25 + 2.25 + 4 + 0.25 + 9 = 16.75; holds 2.25 + 0.25 + 9 = 11.5
      {"pitch", std::sqrt(16.75 / 6), 3, std::sqrt(11.5 / 3), 3},
      // roll: 4 + 1 + 0.0625 + 1 + 0.25 + 7.5625 = 13.875; holds 0.0625 + 0.25 + 7.5625 = 7.875
      {"roll", std::sqrt(13.875 / 6), 2.75, std::sqrt(7.875 / 3), 2.75},
  };
  for (size_t i = 0; i < 3; ++i) {
    const AngleErrors& e = f.errors[i];
    EXPECT_EQ(e.n, 6) << expected[i].angle;
    EXPECT_EQ(e.holdN, 3) << expected[i].angle;
    EXPECT_NEAR(e.rms, expected[i].rms, 1e-9) << expected[i].angle;
    EXPECT_NEAR(e.max, expected[i].max, 1e-9) << expected[i].angle;
    EXPECT_NEAR(e.holdRms, expected[i].holdRms, 1e-9) << expected[i].angle;
    EXPECT_NEAR(e.holdMax, expected[i].holdMax, 1e-9) << expected[i].angle;
  }
  // 16 * (10 + 16 * 10), 16 * (-20 - 16 * 10), 16 * (3 + 0)
  EXPECT_EQ(f.trueOffset[0], (std::array<double, 3>{2720, -2880, 48}));
  EXPECT_FALSE(f.formationOneUsed);

  const std::string text = format_summary(s.name, f, false, stored);
  for (const char* line : {"scenario unit, 10.00 s of scenario time",
                           "reports               7 in 9.0 s of open compass (0.78 per second)\n",
                           "DAC searches          2\n", "LEVEL                 0 at 0.50 s, 2 at 1.00 s, 3 at 3.00 s\n",
                           "from the first LEVEL >= 2 (1.00 s)", "  azimuth     4.65     8.00     2.65       4.00\n",
                           "  pitch       1.67     3.00     1.96       3.00\n",
                           "  roll        1.52     2.75     1.62       2.75\n", "(holds: from 1 s after each hold begins)",
                           "offset (field units, chip axes): stored 150 -330 50, true 2720 -2880 48 (DAC 138 10 128)\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << "missing \"" << line << "\" in\n" << text;
  }

  // Without a settings file the truth is counted with the chip's DAC; a
  // profile that selects formation 1 shows its offset too.
  run.chip.regs[kRegDacX] = 0x81;
  s.formation.points = {{0, 0}, {4, 1}};
  const std::string bare =
      format_summary(s.name, summarise(s, run, tally, StoredCalibration{}), false, StoredCalibration{});
  EXPECT_NE(bare.find("offset of formation 0 (field units, chip axes): none stored, true 416 -320 48 (DAC 129 0 0)\n"),
            std::string::npos)
      << bare;
  EXPECT_NE(bare.find("offset of formation 1 (field units, chip axes): none stored, true 416 -320 48"),
            std::string::npos)
      << bare;
}

// Face-down rests, where the azimuth has no meaning, stay out of the holds and
// get a line of their own; after the motion's end the last segment's kind
// still counts.
//   motion: hold 0..5, faceDown 5..10, hold 10..13, faceDown 13..14; open 0..20
//   report  time  azimuth error  counted as
//   2       2     2              hold
//   7, 8    7, 8  100, -60       face down
//   12      12    -1             hold
//   16      16    30             face down (after the end: the last rest goes on)
TEST(Runner, FaceDownRestsAreScoredApartFromTheHolds) {
  Scenario s;
  s.name = "rests";
  const auto segment = [](MotionKind kind, double duration) {
    MotionSegment m;
    m.kind = kind;
    m.duration = duration;
    return m;
  };
  s.motion.segments = {segment(MotionKind::Hold, 5), segment(MotionKind::FaceDown, 5), segment(MotionKind::Hold, 3),
                       segment(MotionKind::FaceDown, 1)};
  RunSnapshot run;
  run.now = 20000000;
  run.openIntervals = {{0, 20000000}};
  std::vector<RecordedReport> reports;
  for (const auto& [t, error] : std::vector<std::pair<double, double>>{{2, 2}, {7, 100}, {8, -60}, {12, -1}, {16, 30}}) {
    RecordedReport r;
    r.time = static_cast<Micros>(t * 1e6);
    r.openedAt = 0;
    r.values[0] = static_cast<int16_t>(std::lround((90 + error) * 64));
    r.values[4] = 2;
    r.truth = {90, 0, 0};
    reports.push_back(r);
  }
  const SummaryFigures f = summarise(s, run, tally_of(s, false, reports), StoredCalibration{});
  const AngleErrors& az = f.errors[0];
  EXPECT_EQ(az.n, 5);
  EXPECT_EQ(az.holdN, 2);
  EXPECT_NEAR(az.holdRms, std::sqrt((4.0 + 1.0) / 2), 1e-9);
  EXPECT_NEAR(az.holdMax, 2, 1e-9);
  EXPECT_EQ(az.faceDownN, 3);
  EXPECT_NEAR(az.faceDownRms, std::sqrt((10000.0 + 3600.0 + 900.0) / 3), 1e-9);
  EXPECT_NEAR(az.faceDownMax, 100, 1e-9);
  const std::string text = format_summary(s.name, f, false, StoredCalibration{});
  EXPECT_NE(text.find("  face-down rests (from 1 s after each begins; not among the holds: no heading there): "
                      "azimuth RMS 69.52 max 100.00, pitch RMS 0.00 max 0.00, roll RMS 0.00 max 0.00\n"),
            std::string::npos)
      << text;
  // Without a report on a rest there is no such line.
  reports = {reports[0], reports[3]};
  EXPECT_EQ(format_summary(s.name, summarise(s, run, tally_of(s, false, reports), StoredCalibration{}), false,
                           StoredCalibration{})
                .find("face-down"),
            std::string::npos);
}

TEST(Runner, SummaryWithoutLevelTwoScoresNothing) {
  Scenario s;
  RunSnapshot run;
  run.now = 3000000;
  RecordedReport r;
  r.time = 1000000;
  r.values[4] = 1;
  const ReportTally tally = tally_of(s, false, {r});
  const SummaryFigures f = summarise(s, run, tally, StoredCalibration{});
  EXPECT_FALSE(f.scoredFromS.has_value());
  EXPECT_EQ(f.errors[0].n, 0);
  EXPECT_EQ(f.rate, 0);
  const std::string text = format_summary(s.name, f, false, StoredCalibration{});
  EXPECT_NE(text.find("LEVEL 2 was never reached"), std::string::npos) << text;
  EXPECT_EQ(text.find("holds RMS"), std::string::npos) << text;
}

// A hand-made combined-chip run: scored from the first calibration, holds from
// 3 s after they begin, the offsets in the magnetometer's counts. The report
// of the instant the calibration was saved counts: the runner sees the save
// only as the clock moves on, and scores that instant's reports then.
//   motion: hold 0..10 s; compass open 0..10 s; first calibration at 2.5 s.
//   report  time  reported (az, pitch, roll)  truth          errors         on a hold
//   r1      1.0   (0, 0, 0)                   (90, 0, 0)     not scored (before the calibration)
//   r2      2.5   (95, 1, -1)                 (90, 0, 0)     5, 1, -1       no (2.5 < 3)
//   r3      2.9   (87, 0, 0)                  (90, 0, 0)     -3, 0, 0       no
//   r4      3.0   (92, -2, 0.5)               (90, 0, 0)     2, -2, 0.5     yes
//   r5      6.0   (89, 0.5, 2)                (90, 0, 1)     -1, 0.5, 1     yes
TEST(Runner, ComboSummaryScoresFromTheFirstCalibration) {
  Scenario s;
  s.name = "combo-unit";
  MotionSegment hold;
  hold.kind = MotionKind::Hold;
  hold.duration = 10.0;
  s.motion.segments = {hold};
  s.combo.hardOffsetCounts = {12.4, -40.6, 7};
  RunSnapshot run;
  run.combo = true;
  run.now = 10000000;
  run.openIntervals = {{0, 10000000}};
  const auto report = [](double t, Attitude reported, Attitude truth) {
    RecordedReport r;
    r.time = static_cast<Micros>(t * 1e6);
    r.values = {static_cast<int16_t>(std::lround(reported.azimuth * 64)),
                static_cast<int16_t>(std::lround(reported.pitch * 64)),
                static_cast<int16_t>(std::lround(reported.roll * 64)), 10, -20, 30};
    r.truth = truth;
    r.openedAt = 0;
    return r;
  };
  const std::vector<RecordedReport> reports = {report(1.0, {0, 0, 0}, {90, 0, 0}), report(2.5, {95, 1, -1}, {90, 0, 0}),
                 report(2.9, {87, 0, 0}, {90, 0, 0}), report(3.0, {92, -2, 0.5}, {90, 0, 0}),
                 report(6.0, {89, 0.5, 2}, {90, 0, 1})};
  StoredCalibration stored;
  stored.found = true;
  stored.comboOffset = {12, -41, 7};
  stored.firstComboCalibrationS = 2.5;

  const SummaryFigures f = summarise(s, run, tally_of(s, true, reports, 2.5), stored);
  EXPECT_EQ(f.scoredFromS, 2.5);
  EXPECT_EQ(f.holdSettleS, 3.0);
  EXPECT_EQ(f.errors[0].n, 4);
  EXPECT_NEAR(f.errors[0].rms, std::sqrt((25.0 + 9 + 4 + 1) / 4), 1e-9);
  EXPECT_EQ(f.errors[0].max, 5);
  EXPECT_EQ(f.errors[0].holdN, 2);
  EXPECT_NEAR(f.errors[0].holdRms, std::sqrt((4.0 + 1) / 2), 1e-9);
  EXPECT_NEAR(f.errors[1].holdRms, std::sqrt((4.0 + 0.25) / 2), 1e-9);
  EXPECT_NEAR(f.errors[2].holdRms, std::sqrt((0.25 + 1.0) / 2), 1e-9);
  EXPECT_EQ(f.errors[2].max, 1);

  const std::string text = format_summary(s.name, f, true, stored);
  for (const char* line : {"reports               5 in 10.0 s of open compass (0.50 per second)\n",
                           "first calibration     2.50 s (first save of new offsets)\n",
                           "errors against the truth from the first calibration (2.50 s), degrees:\n",
                           "  azimuth     3.12     5.00     1.58       2.00\n", "(holds: from 3 s after each hold begins)",
                           "offset (magnetometer counts, chip axes): stored 12 -41 7, true 12 -41 7\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << "missing \"" << line << "\" in\n" << text;
  }
  EXPECT_EQ(text.find("DAC"), std::string::npos) << text;
  EXPECT_EQ(text.find("LEVEL"), std::string::npos) << text;

  // Without a calibration of its own every report is scored.
  stored.firstComboCalibrationS.reset();
  const SummaryFigures all = summarise(s, run, tally_of(s, true, reports), stored);
  EXPECT_EQ(all.errors[0].n, 5);
  const std::string none = format_summary(s.name, all, true, stored);
  EXPECT_NE(none.find("first calibration     none saved\n"), std::string::npos) << none;
  EXPECT_NE(none.find("errors against the truth over all reports, degrees:\n"), std::string::npos) << none;
}

// The lines of the log file are byte for byte what liblog itself writes to
// standard error on a host, so that what reads one reads the other.
TEST(RunnerLog, LinesAreLiblogsOwn) {
  Scratch scratch;
  const std::string path = scratch.path("stderr");
  struct Call {
    int priority;
    const char* tag;
    const char* message;
  };
  const Call calls[] = {{ANDROID_LOG_ERROR, "ORIENTD", "main:read runmode failed :  \n"},
                        {ANDROID_LOG_INFO, "ORIENTD", "orientd version 1.0.0\n"},
                        {ANDROID_LOG_ERROR, "", "fail to get  stats of magd_set.txt "},
                        {ANDROID_LOG_WARN, "T", ""}};
  for (const Call& c : calls) {
    // The second may tick during the call: one of the two stamps is liblog's.
    const std::time_t before = std::time(nullptr);
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(saved, 0);
    ASSERT_GE(fd, 0);
    ::dup2(fd, 2);
    ::close(fd);
    __android_log_print(c.priority, c.tag, "%s", c.message);
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    const std::time_t after = std::time(nullptr);
    const std::string liblog = read_file(path);
    const auto tid = static_cast<uint64_t>(::syscall(SYS_gettid));
    const std::string ours = liblog_line(c.tag, c.priority, c.message, before, ::getpid(), tid);
    EXPECT_TRUE(liblog == ours || liblog == liblog_line(c.tag, c.priority, c.message, after, ::getpid(), tid))
        << "liblog: [" << liblog << "]\nours:   [" << ours << "]";
  }
}

// The summary counts the lines by tag, priority and text, each text once in
// the order first logged, without their line feeds; past kLogTextsMax texts
// only the lines are counted.
TEST(RunnerLog, SummaryCountsEachTextOnce) {
  LogTally t;
  EXPECT_EQ(format_log_tally(t, ""), "daemon log            no lines\n");
  tally_log(&t, "ORIENTD", ANDROID_LOG_INFO, "orientd version 1.0.0\n");
  for (int i = 0; i < 175; ++i) tally_log(&t, "ORIENTD", ANDROID_LOG_ERROR, "main:read runmode failed :  \n");
  tally_log(&t, "", ANDROID_LOG_ERROR, "fail to get  stats of magd_set.txt ");
  tally_log(&t, "ORIENTD", ANDROID_LOG_WARN, "main:read runmode failed :  \n");  // another priority
  EXPECT_EQ(format_log_tally(t, "run.log"),
            "daemon log            178 lines in run.log:\n"
            "       1  ORIENTD  I  orientd version 1.0.0\n"
            "     175  ORIENTD  E  main:read runmode failed :  \n"
            "       1  (no tag) E  fail to get  stats of magd_set.txt \n"
            "       1  ORIENTD  W  main:read runmode failed :  \n");
  for (size_t i = 0; i < kLogTextsMax; ++i) tally_log(&t, "X", ANDROID_LOG_ERROR, "text " + std::to_string(i % 18));
  const std::string text = format_log_tally(t, "");
  EXPECT_EQ(text.rfind("daemon log            198 lines (--log FILE keeps them):\n", 0), 0u) << text;
  EXPECT_NE(text.find("       2  X        E  text 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("       1  X        E  text 15\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("text 16"), std::string::npos) << text;
  EXPECT_NE(text.find("       2  lines of other texts\n"), std::string::npos) << text;  // text 16 and 17
  EXPECT_EQ(t.texts.size(), kLogTextsMax);
}

// The combined chip's run logs a line per calibration sample. Its lines go to
// the file of --log and never to the terminal, where standard error keeps the
// runner's own messages and the console's; the summary counts them.
TEST(RunnerLog, DaemonLogGoesToItsFileAndTheTerminalStaysClean) {
  Scratch scratch;
  const std::string log = scratch.path("run.log");
  Result r = run_vphone(scratch, "--scenario combo --speed 0 --quiet --duration 6 --log " + log);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string lines = read_file(log);
  const auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  const size_t samples = count(lines, " main:read runmode failed :  \n\n");
  EXPECT_GT(samples, 100u) << lines.substr(0, 2000);
  char expected[96];
  std::snprintf(expected, sizeof expected, "\n  %6zu  ORIENTD  E  main:read runmode failed :  \n", samples);
  EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("lines in " + log + ":\n"), std::string::npos) << r.out;
  EXPECT_NE(lines.find("ORIENTD I "), std::string::npos) << "the version line";

  // A console the combined chip's phone refuses: its line stays on standard
  // error beside the runner's, the log goes to the count.
  r = run_vphone(scratch, "--scenario combo --speed 0 --quiet -- -s");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err.find(" E "), std::string::npos) << "no log line on standard error:\n" << r.err;
  EXPECT_NE(r.err.find("orientd -s: the bench console serves the MZ3107 chip"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("daemon log            1 line (--log FILE keeps them):\n"), std::string::npos) << r.err;
}

// A process that has ended, for a pid no process has.
pid_t ended_process() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// Sets TMPDIR for the test's time.
class TmpDir {
 public:
  explicit TmpDir(const std::string& path) {
    if (const char* was = std::getenv("TMPDIR")) was_ = was;
    ::setenv("TMPDIR", path.c_str(), 1);
  }
  ~TmpDir() {
    if (was_) {
      ::setenv("TMPDIR", was_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> was_;
};

// GIVEN folders that look like temporary roots, and some that do not
// THEN only those of a process that is gone and whose lock is free are removed.
TEST(TemporaryRoots, OnlyStaleOnesOfThisUserAreRemoved) {
  Scratch scratch;
  const std::string tmp = scratch.path("tmp");
  fs::create_directories(tmp);
  const TmpDir env(tmp);
  const std::string gone = std::to_string(ended_process());
  const auto root = [&](const std::string& name) {
    fs::create_directories(tmp + "/" + name + "/data/misc");
    std::ofstream(tmp + "/" + name + "/data/misc/magd_set.txt") << "[MZ3107]\n";
    return tmp + "/" + name;
  };
  const std::string stale = root("orientd-vphone-" + gone + "-Ab3dE9");
  const std::string running = root("orientd-vphone-" + std::to_string(::getppid()) + "-Ab3dE9");
  const std::string mine = root("orientd-vphone-" + std::to_string(::getpid()) + "-Ab3dE9");
  const std::string init = root("orientd-vphone-1-Ab3dE9");  // running, or not this user's to ask
  const std::string old_style = root("orientd-vphone-Ab3dE9");
  const std::string other_name = root("orientd-vphone-" + gone + "-Ab3dE9x");
  // Its owner is gone from this pid namespace, but holds the lock: in use.
  const std::string locked = root("orientd-vphone-" + gone + "-Locked");
  const int lock = ::open(locked.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  // A link of that name is never followed.
  const std::string target = root("target");
  fs::create_directory_symlink(target, tmp + "/orientd-vphone-" + gone + "-Linked");
  // Another user's folder.
  const std::string foreign = root("orientd-vphone-" + gone + "-Others");
  const bool root_user = ::geteuid() == 0;
  if (root_user) {
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  }

  EXPECT_EQ(remove_stale_temporary_roots(), root_user ? 1 : 2);
  EXPECT_FALSE(fs::exists(stale));
  for (const std::string& kept : {running, mine, init, old_style, other_name, locked, target + "/data/misc/magd_set.txt"}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  EXPECT_TRUE(fs::is_symlink(tmp + "/orientd-vphone-" + gone + "-Linked"));
  if (root_user) {
    EXPECT_TRUE(fs::exists(foreign));
  }
  ::close(lock);
  // Unlocked, that folder is stale too.
  EXPECT_EQ(remove_stale_temporary_roots(), root_user ? 1 : 0);
  EXPECT_FALSE(fs::exists(locked));
}

// orientd-vphone started in the background with TMPDIR set, standard output
// and error in files.
struct Background {
  pid_t pid = -1;
  int status = 0;
  bool ended = false;
  // Waits at most timeoutS for the end.
  bool wait(double timeoutS) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutS);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ended = true;
    return true;
  }
  ~Background() {
    if (pid > 0 && !ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// Starts the runner with standard input from stdinPath and the environment's
// own entries beside extraEnv ("NAME=value").
void start_background(Background* b, const Scratch& scratch, const std::string& tmp, std::vector<std::string> args,
                      const std::string& stdinPath = "/dev/null", const std::vector<std::string>& extraEnv = {}) {
  std::vector<std::string> argv = emulator_prefix();
  argv.push_back(ORIENTD_VPHONE_BIN);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  std::vector<std::string> env = {"TMPDIR=" + tmp, "TSAN_OPTIONS=atexit_sleep_ms=0"};
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  for (char** e = environ; *e != nullptr; ++e) {
    if (::strncmp(*e, "TMPDIR=", 7) != 0 && ::strncmp(*e, "TSAN_OPTIONS=", 13) != 0) env.emplace_back(*e);
  }
  std::vector<char*> raw_env;
  for (std::string& e : env) raw_env.push_back(e.data());
  raw_env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDWR, 0);
  posix_spawn_file_actions_addopen(&actions, 1, scratch.path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, scratch.path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (posix_spawnp(&b->pid, raw[0], &actions, nullptr, raw.data(), raw_env.data()) != 0) b->pid = -1;
  posix_spawn_file_actions_destroy(&actions);
}

// The temporary roots of a process in the folder.
std::vector<std::string> roots_of(const std::string& tmp, pid_t pid) {
  std::vector<std::string> out;
  const std::string prefix = "orientd-vphone-" + std::to_string(pid) + "-";
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(tmp, ec)) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().string());
  }
  return out;
}

// Every ending that orientd-vphone sees removes its temporary root: a real
// SIGTERM, SIGINT or SIGHUP (which the daemon ends on after its save), and a
// signal the daemon has no handler for. Its start removes the root a run
// killed outright left behind.
TEST(TemporaryRoots, EveryEndingRemovesTheRunsRoot) {
  Scratch scratch;
  const std::string tmp = scratch.path("tmp");
  fs::create_directories(tmp);
  const std::string stale = tmp + "/orientd-vphone-" + std::to_string(ended_process()) + "-Killed";
  fs::create_directories(stale + "/data/misc");

  // The daemon's own signals end it with its status; any other that ends a
  // process by default (the daemon has no handler for it) ends the runner as
  // that signal would, through the same path, so that its root goes too.
  // qemu-user keeps real-time signals of its own and renumbers the guest's,
  // so a real-time signal is sent only to a native build.
  std::vector<int> signals = {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM};
  if (emulator_prefix().empty()) signals.push_back(SIGRTMIN + 1);
  for (const int sig : signals) {
    // Paced, so that it is still running when the signal comes: the default
    // scenario lasts 66 s.
    Background b;
    start_background(&b, scratch, tmp, {"--speed", "1", "--quiet"});
    ASSERT_GT(b.pid, 0);
    // Once the daemon has taken the phone's lock, its handlers are there.
    std::string root;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::vector<std::string> roots = roots_of(tmp, b.pid);
      if (roots.size() == 1 && fs::exists(roots[0] + "/data/misc/magd_set.txt.lock")) {
        root = roots[0];
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(root.empty()) << read_file(scratch.path("stderr"));
    EXPECT_FALSE(fs::exists(stale)) << "removed at the start";
    ::kill(b.pid, sig);
    ASSERT_TRUE(b.wait(30)) << sig;
    if (sig == SIGTERM || sig == SIGINT || sig == SIGHUP) {
      EXPECT_TRUE(WIFEXITED(b.status) && WEXITSTATUS(b.status) == 0) << sig << read_file(scratch.path("stderr"));
    } else {
      EXPECT_TRUE(WIFSIGNALED(b.status) && WTERMSIG(b.status) == sig) << sig << read_file(scratch.path("stderr"));
      EXPECT_NE(read_file(scratch.path("stderr")).find("ended the daemon, which has no handler for it"),
                std::string::npos)
          << sig << read_file(scratch.path("stderr"));
    }
    EXPECT_FALSE(fs::exists(root)) << sig;
  }

  // SIGUSR1, which the daemon does not handle, ends the process as it would
  // on a phone.
  const std::string file = scratch.write("usr1.json", R"({"faults": {"signals": [{"time": 2, "signal": "SIGUSR1"}]}})");
  Background b;
  start_background(&b, scratch, tmp, {"--speed", "0", "--quiet", "--scenario", file});
  ASSERT_TRUE(b.wait(30));
  EXPECT_TRUE(WIFSIGNALED(b.status) && WTERMSIG(b.status) == SIGUSR1) << read_file(scratch.path("stderr"));
  EXPECT_TRUE(roots_of(tmp, b.pid).empty());
  EXPECT_TRUE(fs::is_empty(tmp)) << "nothing else left";
}

// A process that cannot start a thread: the runner's output watcher, its first,
// does not start, and the run ends with 71 and one line (not an uncaught
// exception and an abort), its temporary root removed.
TEST(TemporaryRoots, ARunWithoutThreadsEnds71) {
#ifndef ORIENTD_NO_THREADS_LIB
  GTEST_SKIP() << "no thread-refusing library in this build (sanitizer or cross build)";
#else
  Scratch scratch;
  const std::string tmp = scratch.path("tmp");
  fs::create_directories(tmp);
  Background b;
  start_background(&b, scratch, tmp, {"--speed", "0", "--quiet"}, "/dev/null",
                   {std::string("LD_PRELOAD=") + ORIENTD_NO_THREADS_LIB});
  ASSERT_GT(b.pid, 0);
  ASSERT_TRUE(b.wait(30));
  const std::string err = read_file(scratch.path("stderr"));
  EXPECT_TRUE(WIFEXITED(b.status) && WEXITSTATUS(b.status) == 71) << b.status << " " << err;
  EXPECT_EQ(err,
            "orientd-vphone: cannot start the thread that watches the outputs: Resource temporarily unavailable\n");
  EXPECT_TRUE(fs::is_empty(tmp)) << "its root removed";
#endif
}

// A console run whose standard input is a terminal prints no status lines,
// which would break the console's prompt there, unless --status FILE takes
// them; a console run from a script keeps them on standard error.
TEST(Runner, ConsoleOnATerminalKeepsItsStatusLinesOff) {
  Scratch scratch;
  const std::string tmp = scratch.path("tmp");
  fs::create_directories(tmp);
  const std::string file =
      scratch.write("bench.json", R"({"console": ["n", {"time": 3, "line": "q"}]})");
  int master = -1;
  int slave = -1;
  char name[256] = {};
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  struct Row {
    bool terminal;
    bool statusFile;
  };
  for (const Row row : {Row{false, false}, Row{true, false}, Row{true, true}}) {
    std::vector<std::string> args = {"--speed", "0", "--scenario", file};
    if (row.statusFile) args.insert(args.end(), {"--status", scratch.path("status.txt")});
    args.insert(args.end(), {"--", "-s"});
    Background b;
    start_background(&b, scratch, tmp, args, row.terminal ? name : "/dev/null");
    ASSERT_TRUE(b.wait(30));
    const std::string err = read_file(scratch.path("stderr"));
    EXPECT_TRUE(WIFEXITED(b.status) && WEXITSTATUS(b.status) == 0) << err;
    EXPECT_NE(err.find("== orientd-vphone summary"), std::string::npos) << err;
    const bool onStderr = err.find("[    3 s] ") != std::string::npos;
    EXPECT_EQ(onStderr, !row.terminal) << row.terminal << row.statusFile << "\n" << err;
    if (row.statusFile) {
      EXPECT_NE(read_file(scratch.path("status.txt")).find("[    3 s] "), std::string::npos);
    }
  }
  ::close(slave);
  ::close(master);
}

// The helper for tests that run the daemon in-process: the selector follows
// the profile as the clock advances, each point from its own time on.
class FormationDrive : public BackendTest {};

TEST_F(FormationDrive, SelectorFollowsTheProfileAsTheClockAdvances) {
  Install(R"({"formation": [[0, 1], [0.5, 0], [1.0, 1]]})");
  {
    DaemonThread self;
    drive_formation(scenario_.formation);
    EXPECT_EQ(formationSelector.load(), 1);
    platform_usleep(499999);
    EXPECT_EQ(formationSelector.load(), 1);
    platform_usleep(1);
    EXPECT_EQ(formationSelector.load(), 0);
    platform_usleep(600000);
    EXPECT_EQ(formationSelector.load(), 1);
    end_formation_profile();
    EXPECT_EQ(formationSelector.load(), 0);
    platform_usleep(100000);
    EXPECT_EQ(formationSelector.load(), 0);
  }
}

}  // namespace
}  // namespace vphone_test
