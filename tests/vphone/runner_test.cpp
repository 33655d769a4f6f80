// orientd-vphone as a program (the built binary), and the pieces of its
// record and summary.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "backend_harness.h"
#include "vphone/runner.h"

namespace vphone_test {
namespace {

using namespace vphone;
namespace fs = std::filesystem;

// A scratch folder for one test, removed afterwards.
class Scratch {
 public:
  Scratch() {
    char tmpl[] = "/tmp/orientd-h4-runner-XXXXXX";
    dir_ = ::mkdtemp(tmpl) != nullptr ? tmpl : "/tmp";
  }
  ~Scratch() { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name)) << text;
    return path(name);
  }

 private:
  std::string dir_;
};

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

Result run_vphone(const Scratch& scratch, const std::string& args) {
  const std::string out = scratch.path("stdout"), err = scratch.path("stderr");
  const std::string command = std::string(ORIENTD_VPHONE_BIN) + " " + args + " </dev/null >" + out + " 2>" + err;
  const int rc = std::system(command.c_str());
  Result r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

TEST(Runner, HelpDocumentsEveryOption) {
  Scratch scratch;
  const Result r = run_vphone(scratch, "--help");
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* option : {"--scenario", "--speed", "--duration", "--record", "--root", "--quiet", "--trace",
                             "--help", "daemon"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option << " missing from:\n" << r.out;
  }
}

TEST(Runner, BadScenarioIsReportedAndNothingRuns) {
  Scratch scratch;
  const std::string file = scratch.write("broken.json", R"({"device": {"noiseCounts": "loud"}})");
  const std::string record = scratch.path("record.csv");
  const Result r = run_vphone(scratch, "--scenario " + file + " --record " + record + " --speed 0");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find(file + ": device.noiseCounts: expected a number"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(record));
  EXPECT_EQ(r.out.find("summary"), std::string::npos) << r.out;
}

TEST(Runner, UnknownScenarioNameAndBadSpeedAreRefused) {
  Scratch scratch;
  Result r = run_vphone(scratch, "--scenario no-such-one");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("no-such-one.json: cannot read the scenario file"), std::string::npos) << r.err;
  r = run_vphone(scratch, "--speed fast");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("--speed"), std::string::npos) << r.err;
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
  EXPECT_NE(events.find("T1 thread-start 2\n"), std::string::npos);
  EXPECT_NE(events.find("T2 write E0 00\n"), std::string::npos);  // the worker measures
}

TEST(Runner, RecordLinesCarryBothReportLayouts) {
  RecordedReport r;
  r.time = 1234567;
  r.values = {64 * 90, -64 * 10, 32, 25, 3, 3, -5, 6, -720, 100, -200, 300};
  r.truth = {91.5, -10.25, 0.5};
  EXPECT_EQ(record_line(r, false),
            "1.234567,90.000000,-10.000000,0.500000,91.5000,-10.2500,0.5000,3,25,-5,6,-720,100,-200,300");
  // The combined chip reports the field in positions 3..5 and nothing after.
  EXPECT_EQ(record_line(r, true), "1.234567,90.000000,-10.000000,0.500000,91.5000,-10.2500,0.5000,,,,,,25,3,3");
  const std::string header = record_header();
  EXPECT_EQ(std::count(header.begin(), header.end(), ','), 14);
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

TEST(Runner, StoredCalibrationIsReadFromTheSettingsFile) {
  Scratch scratch;
  const std::string path = scratch.write("magd_set.txt",
                                         "[MZ3107]\nHSUC_HO_FORM0.x=-7\nHSUC_HO_FORM0.y=368\nHSUC_HO_FORM0.z=-753\n"
                                         "HSUC_HO_FORM1.x=1\nHSUC_HDAC_FORM0.x=10\nHSUC_HDAC_FORM0.y=141\n");
  const StoredCalibration c = read_stored_calibration(path);
  ASSERT_TRUE(c.hardOffset.has_value());
  EXPECT_EQ(*c.hardOffset, (std::array<int, 3>{-7, 368, -753}));
  EXPECT_FALSE(c.dac.has_value());  // z is missing
  EXPECT_FALSE(c.comboOffset.has_value());
  EXPECT_FALSE(read_stored_calibration(scratch.path("none")).hardOffset.has_value());
}

// GIVEN reports with known errors, one before LEVEL 2 and the others after it,
//       some of them on a hold segment
// THEN the summary gives the rate, the LEVEL times and the errors from the
//      first LEVEL 2 report on, overall and on holds.
TEST(Runner, SummaryScoresTheReportsFromTheFirstLevelTwo) {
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
  run.openIntervals = {{0, 4000000}};
  run.dacSearches = 2;
  auto report = [](double t, double azErr, int level) {
    RecordedReport r;
    r.time = static_cast<Micros>(t * 1e6);
    r.truth = {350, 0, 0};
    r.values[0] = static_cast<int16_t>(std::lround((350 + azErr - (350 + azErr >= 360 ? 360 : 0)) * 64));
    r.values[4] = static_cast<int16_t>(level);
    return r;
  };
  run.reports = {report(0.5, 40, 0), report(1.0, 3, 2), report(3.5, 20, 3), report(4.0, -4, 3)};
  StoredCalibration stored;
  stored.hardOffset = std::array<int, 3>{150, -330, 50};
  stored.dac = std::array<int, 3>{0, 0, 0};
  const std::string summary = format_summary(s, run, stored);
  EXPECT_NE(summary.find("scenario unit, 10.00 s"), std::string::npos) << summary;
  EXPECT_NE(summary.find("4 in 4.0 s of open compass (1.00 per second)"), std::string::npos) << summary;
  EXPECT_NE(summary.find("DAC searches          2"), std::string::npos) << summary;
  EXPECT_NE(summary.find("0 at 0.50 s, 2 at 1.00 s, 3 at 3.50 s"), std::string::npos) << summary;
  EXPECT_NE(summary.find("from the first LEVEL >= 2 (1.00 s)"), std::string::npos) << summary;
  // Azimuth errors 3, 20, -4 (RMS 11.90, max 20); on the hold, settled from
  // 3 s on: 20 and -4 (RMS 14.42).
  EXPECT_NE(summary.find("azimuth     11.90    20.00    14.42      20.00"), std::string::npos) << summary;
  EXPECT_NE(summary.find("stored 150 -330 50, true 160 -320 48"), std::string::npos) << summary;
}

}  // namespace
}  // namespace vphone_test
