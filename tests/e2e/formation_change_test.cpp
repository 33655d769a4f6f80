// The device's formation changing while the compass is open: the measurement
// loop notices it in the next cycle, sends no report for that cycle, begins
// the run again with the other formation's stored calibration and skips the
// DAC check and the estimation for ten cycles, printing the suspend count.
#include <array>
#include <cstdlib>
#include <optional>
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

// ---------------------------------------------------------------- a calibration per formation

// The test phone whose chip sits in other magnetic surroundings in formation 1
// (a slider or a flip moved): another hard-iron offset, saturating as well.
constexpr std::array<std::array<int, 3>, 2> kHardOffset = {{{160, -185, 145}, {-70, 95, -130}}};

Json two_formation_phone(const Json& segments, const Json& formation, const Json& activations) {
  Json s = scenario(segments, activations);
  s["device"]["hardOffsetCounts"] = kHardOffset[0];
  s["device"]["formation1"] = {{"hardOffsetCounts", kHardOffset[1]}};
  s["formation"] = formation;
  return s;
}

std::array<int, 3> stored_offset(const std::optional<std::string>& settings, int formation) {
  std::array<int, 3> out{};
  if (!settings) return out;
  const char* axes[3] = {"x", "y", "z"};
  for (size_t a = 0; a < 3; ++a) {
    const std::string key = "HSUC_HO_FORM" + std::to_string(formation) + "." + axes[a] + "=";
    const size_t at = settings->find(key);
    if (at != std::string::npos) out[a] = std::atoi(settings->c_str() + at + key.size());
  }
  return out;
}

struct Hold {
  double from, to;  // scored window, seconds
  int formation;
};

void expect_accurate(const PhoneRun& run, const std::vector<Hold>& holds) {
  for (const Hold& h : holds) {
    ErrorStats azimuth, pitch, roll;
    for (const RecordRow& r : run.record) {
      if (r.time < seconds(h.from) || r.time >= seconds(h.to)) continue;
      azimuth.add(angle_error(r.azimuth, r.trueAzimuth));
      pitch.add(angle_error(r.pitch, r.truePitch));
      roll.add(r.roll - r.trueRoll);
    }
    SCOPED_TRACE("formation " + std::to_string(h.formation) + " from " + std::to_string(h.from) + " s");
    ASSERT_GT(azimuth.n, 10);
    EXPECT_LT(azimuth.rms(), 3.0) << "max " << azimuth.maxAbs;
    EXPECT_LT(pitch.rms(), 1.5);
    EXPECT_LT(roll.rms(), 1.5);
  }
}

// GIVEN a phone whose chip has one hard-iron offset in formation 0 and
// another in formation 1, each saturating the field bytes, a figure-eight
// gesture in each formation, and then each formation again without one
// WHEN the daemon measures across the changes
// THEN each formation's gesture finds that formation's offset and DAC setting,
// both are stored in their own keys, the headings on the holds of either
// formation match the truth (the chip and the accelerometer are mounted as the
// formation's axis matrices say), and a return to a formation uses its own
// calibration at once; a restart from the stored file does too.
TEST(FormationCalibration, EachFormationLearnsStoresAndUsesItsOwn) {
  TempFolder folder;
  const Json first = two_formation_phone(
      Json::array({hold(2, 0), figure_eight(14), hold(4, 60, 10), hold(2, 200), figure_eight(14),
                   hold(4, 300, -10, 5), hold(5, 120, 15), hold(5, 240, 0, -10)}),
      Json::array({{0, 0}, {20, 1}, {40, 0}, {45, 1}}), Json::array({activation(1, 50)}));
  const PhoneRun run = run_phone(folder, first);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, 0));

  // One DAC search per formation, in its first gesture; none at the returns.
  std::vector<Micros> searches;
  for (const TraceLine& t : run.events("write")) {
    if (!t.args.empty() && t.args.back() == "dac-search") searches.push_back(t.time);
  }
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_LT(searches[0], seconds(3));
  EXPECT_GE(searches[1], seconds(20));
  EXPECT_LT(searches[1], seconds(23));

  // Stored: each formation's offset near its own truth (its hard-iron offset
  // less the share of the formation's DAC setting, in field units: 16 per
  // count, 16 counts per DAC unit), and the two apart.
  for (int f = 0; f < 2; ++f) {
    const double end = f == 0 ? 45 : 50;
    const RecordRow* last = nullptr;
    for (const RecordRow& r : run.record) {
      if (r.time < seconds(end)) last = &r;
    }
    ASSERT_NE(last, nullptr);
    const std::array<int, 3> stored = stored_offset(run.settings, f);
    ASSERT_TRUE(last->dac.has_value());
    for (size_t a = 0; a < 3; ++a) {
      const int truth = 16 * (kHardOffset[static_cast<size_t>(f)][a] + 16 * signed_dac((*last->dac)[a]));
      EXPECT_NEAR(stored[a], truth, 48) << "formation " << f << " axis " << a;
      EXPECT_EQ(last->trueOffset[a], truth) << "the record's truth";
      EXPECT_EQ(last->offset[a], stored[a]) << "formation " << f << " axis " << a << ": in use at its end";
    }
  }
  const std::array<int, 3> zero = stored_offset(run.settings, 0), one = stored_offset(run.settings, 1);
  EXPECT_GT(std::abs(zero[0] - one[0]) + std::abs(zero[1] - one[1]) + std::abs(zero[2] - one[2]), 500);

  expect_accurate(run, {{17, 20, 0}, {37, 40, 1}, {41.5, 45, 0}, {46.5, 50, 1}});

  // A restart from the stored file: formation 1 first, then 0, no gesture.
  PhoneOptions again;
  again.root = run.root;
  again.name = "again";
  const PhoneRun restart = run_phone(
      folder,
      two_formation_phone(Json::array({hold(6, 150, 10), hold(6, 30, -5, 10)}), Json::array({{0, 1}, {6, 0}}),
                          Json::array({activation(0.5, 12)})),
      again);
  SCOPED_TRACE(restart.context());
  ASSERT_TRUE(ended_with(restart.process, 0));
  for (const TraceLine& t : restart.events("write")) {
    EXPECT_NE(t.args.back(), "dac-search") << "the stored DAC settings are used: " << t.text;
  }
  expect_accurate(restart, {{2, 6, 1}, {7.5, 12, 0}});
}

}  // namespace
}  // namespace e2e
