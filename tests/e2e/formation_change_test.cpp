// The device's formation changing while the compass is open: the measurement
// loop notices it in the next cycle, sends no report for that cycle, begins
// the run again with the other formation's stored calibration and skips the
// DAC check and the estimation for ten cycles, printing the suspend count.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"

namespace e2e {
namespace {

// Stored calibration of the two formations: distinct DAC settings and LEVELs,
// the temperature byte of 25 C (no drift reset).
constexpr int kLevel[2] = {1, 3};
const char* const kDac[2] = {"00 00 00", "81 01 81"};
const char* const kSettings =
    "[MZ3107]\n"
    "HSUC_HDST_FORM0=1\nHSUC_TEMP_FORM0=136\nHSUC_HDAC_FORM0.x=0\nHSUC_HDAC_FORM0.y=0\nHSUC_HDAC_FORM0.z=0\n"
    "HSUC_HO_FORM0.x=80\nHSUC_HO_FORM0.y=-128\nHSUC_HO_FORM0.z=64\n"
    "HSUC_HDST_FORM1=3\nHSUC_TEMP_FORM1=136\nHSUC_HDAC_FORM1.x=129\nHSUC_HDAC_FORM1.y=1\nHSUC_HDAC_FORM1.z=129\n"
    "HSUC_HO_FORM1.x=336\nHSUC_HO_FORM1.y=-384\nHSUC_HO_FORM1.z=320\n";

// A phone whose small hard-iron offset keeps the field bytes in range with
// either formation's DAC, held still, the compass open from 1 s to 14 s.
Json formation_scenario(const Json& formation) {
  Json s = scenario(Json::array({hold(15, 40, 5, -3)}), Json::array({activation(1, 14)}));
  s["device"]["hardOffsetCounts"] = {5, -8, 4};
  s["settings"] = kSettings;
  s["formation"] = formation;
  return s;
}

// "write E1 DD DD DD GG GG GG": the start of a run (DAC and gain registers).
bool is_run_start(const TraceLine& t) { return t.event == "write" && t.args.size() == 7 && t.args[0] == "E1"; }
bool is_sample_read(const TraceLine& t) { return t.event == "read" && t.args.size() == 5 && t.args[0] == "C1"; }

std::string dac_of(const TraceLine& run_start) {
  return run_start.args[1] + " " + run_start.args[2] + " " + run_start.args[3];
}

std::vector<std::string> suspend_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Suspend cycle count = ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

struct Case {
  const char* why;
  Json formation;
  std::vector<int> runs;  // the formation of each run the worker begins, in order
};

// GIVEN a formation profile
// WHEN the compass is open across its changes
// THEN the worker begins one run at the open and one more at each change, each
//      with the DAC setting stored for the formation in effect, and prints the
//      ten suspend counts 9..0 after each change.
TEST(FormationChange, EachChangeBeginsTheRunWithTheOtherFormation) {
  const Case cases[] = {
      {"no profile", Json::array(), {0}},
      {"formation 1 throughout", 1, {1}},
      {"0, then 1 at 5 s, then 0 at 9 s", Json::array({{0, 0}, {5, 1}, {9, 0}}), {0, 1, 0}},
      {"1 at 0.5 s, before the open, and 1 again at 5 s", Json::array({{0.5, 1}, {5, 1}}), {1}},
      {"a change back and forth before the open", Json::array({{0.2, 1}, {0.6, 0}}), {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempFolder folder;
    const PhoneRun run = run_phone(folder, formation_scenario(c.formation));
    SCOPED_TRACE(run.context());
    ASSERT_TRUE(ended_with(run.process, 0));
    std::vector<std::string> dacs;
    for (const TraceLine& t : run.events("write")) {
      if (is_run_start(t)) dacs.push_back(dac_of(t));
    }
    std::vector<std::string> expected;
    for (int f : c.runs) expected.push_back(kDac[f]);
    EXPECT_EQ(dacs, expected);

    std::vector<std::string> suspends;
    for (size_t change = 1; change < c.runs.size(); ++change) {
      for (int n = 9; n >= 0; --n) suspends.push_back("Suspend cycle count = " + std::to_string(n));
    }
    EXPECT_EQ(suspend_lines(run.process.out), suspends);
  }
}

// GIVEN formation 0, then 1 from 5 s
// THEN the cycle that finds the change sends no report and sleeps 80 ms after
//      beginning the run again; the reports before carry formation 0's LEVEL,
//      the ten suspended cycles after it formation 1's.
TEST(FormationChange, TheChangingCycleReportsNothingAndTheRunGoesOnAtTheNewLevel) {
  TempFolder folder;
  const PhoneRun run = run_phone(folder, formation_scenario(Json::array({{0, 0}, {5, 1}})));
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, 0));

  // The worker's trace (the one worker that the daemon's main thread, T1, starts).
  const std::vector<int> workers = run.workers();
  const int worker = workers.empty() ? -1 : workers.front();
  ASSERT_GT(worker, 1);
  std::vector<TraceLine> w;
  for (const TraceLine& t : run.trace) {
    if (t.thread == worker) w.push_back(t);
  }
  std::vector<size_t> starts;
  for (size_t i = 0; i < w.size(); ++i) {
    if (is_run_start(w[i])) starts.push_back(i);
  }
  ASSERT_EQ(starts.size(), 2u);
  const size_t change = starts[1];
  EXPECT_GE(w[change].time, seconds(5));
  EXPECT_LT(w[change].time, seconds(5.11));  // the first cycle that ends after 5 s

  // Back from the new run's start to the report before it: one sample read,
  // no report. After it, the 80 ms sleep.
  size_t previous_report = change;
  while (previous_report > 0 && w[previous_report].event != "report") --previous_report;
  ASSERT_EQ(w[previous_report].event, "report");
  int reads = 0;
  for (size_t i = previous_report + 1; i < change; ++i) {
    EXPECT_NE(w[i].event, "report") << w[i].text;
    if (is_sample_read(w[i])) ++reads;
  }
  EXPECT_EQ(reads, 1);
  ASSERT_LT(change + 1, w.size());
  EXPECT_EQ(w[change + 1].event, "sleep");
  EXPECT_EQ(w[change + 1].args, std::vector<std::string>{"80000"});

  // LEVEL in the reports: the stored one of each formation (a still phone
  // changes nothing before the change; the suspended cycles cannot).
  int before = 0, after = 0;
  for (const RecordRow& r : run.record) {
    if (r.time < w[change].time) {
      EXPECT_EQ(r.level, kLevel[0]) << "at " << r.time;
      ++before;
    } else if (after < 10) {
      EXPECT_EQ(r.level, kLevel[1]) << "at " << r.time;
      ++after;
    }
  }
  EXPECT_GT(before, 30);
  EXPECT_EQ(after, 10);
}

}  // namespace
}  // namespace e2e
