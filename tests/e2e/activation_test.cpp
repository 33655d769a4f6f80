// The activation loop seen from outside: one worker per open compass, its end
// soon after the close, the save and release at every close, the demo sweep
// across activations, and a daemon that survives a missing standard input and
// an accelerometer that goes away.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"

namespace e2e {
namespace {

// One activation as the trace shows it.
struct ActivationTrace {
  Micros open = 0;
  bool opened = false;
  int worker = 0;  // thread serial, 0 if none started
  Micros close = -1;
  Micros workerEnd = -1;
  std::vector<TraceLine> reports;  // sent by this activation's worker
  bool accelOpened = false;        // "/dev/accel" opened by the main thread after the open report
  bool accelClosed = false;        // and closed after the close report
};

std::vector<ActivationTrace> activations_of(const PhoneRun& run) {
  std::vector<ActivationTrace> out;
  for (const TraceLine& t : run.trace) {
    if (t.thread == 1 && t.event == "wait-open" && !t.args.empty() && t.args[0] != "ended") {
      ActivationTrace a;
      a.open = t.time;
      a.opened = t.args[0] == "1";
      out.push_back(a);
      continue;
    }
    if (out.empty()) continue;
    ActivationTrace& a = out.back();
    if (t.thread == 1 && t.event == "thread-start" && a.worker == 0) a.worker = std::atoi(t.args.at(0).c_str());
    if (t.thread == 1 && t.event == "wait-close" && t.args.empty()) a.close = t.time;
    if (t.event == "thread-end" && a.worker != 0 && std::atoi(t.args.at(0).c_str()) == a.worker) a.workerEnd = t.time;
    if (t.event == "report" && t.thread == a.worker) a.reports.push_back(t);
    if (t.thread == 1 && t.event == "open" && t.args.at(0) == "/dev/accel") a.accelOpened = true;
    if (t.thread == 1 && t.event == "close" && t.args.at(0) == "/dev/accel" && a.close >= 0) a.accelClosed = true;
  }
  return out;
}

// ---------------------------------------------------------------- the stop

struct StopCase {
  const char* name;
  double open;
  double close;
  std::vector<std::string> args;
  size_t reportsAfterClose;  // at most
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopTest : public ::testing::TestWithParam<StopCase> {};

// The measurement worker on this phone: DAC search from 0.52 s to 0.68 s, then
// a report every 100 ms at x.x0 s, each followed by 80 ms of sleep and the
// 20 ms wait of the next measurement. The demo worker reports at the open and
// every 100 ms, each followed by its 100 ms sleep.
const StopCase kStopCases[] = {
    {"measurement_closed_in_its_sleep", 0.5, 1.75, {}, 0},
    {"measurement_closed_in_the_measurement_wait", 0.5, 1.79, {}, 1},
    {"measurement_closed_at_a_report", 0.5, 1.80, {}, 1},
    {"measurement_closed_during_the_dac_search", 0.5, 0.55, {}, 1},
    {"measurement_closed_before_its_first_sample", 0.5, 0.51, {}, 1},
    {"measurement_closed_as_it_opens", 0.5, 0.5, {}, 1},
    {"demo_closed_in_its_sleep", 0.5, 1.05, {"-d"}, 0},
    {"demo_closed_as_it_opens", 0.5, 0.5, {"-d"}, 1},
};

// GIVEN an activation WHEN the compass is closed THEN its worker ends within
// one cycle and its sleep (100 ms of scenario time), with at most the report of
// the cycle in progress after the close, and only then is the accelerometer
// released.
TEST_P(StopTest, WorkerEndsWithinOneCycleOfTheClose) {
  const StopCase& c = GetParam();
  TempFolder folder;
  PhoneOptions options;
  options.daemonArgs = c.args;
  const PhoneRun run =
      run_phone(folder, scenario(Json::array({hold(3, 45)}), Json::array({activation(c.open, c.close)})), options);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, 0));

  const std::vector<ActivationTrace> acts = activations_of(run);
  ASSERT_EQ(acts.size(), 1u);
  const ActivationTrace& a = acts[0];
  ASSERT_NE(a.worker, 0) << "a worker was started";
  ASSERT_GE(a.close, 0);
  ASSERT_GE(a.workerEnd, 0) << "the worker ended";
  EXPECT_EQ(a.close, seconds(c.close));
  EXPECT_GE(a.workerEnd, a.close);
  EXPECT_LE(a.workerEnd - a.close, 100000) << "worker end " << a.workerEnd / 1e6 << " s";
  const auto late =
      std::count_if(a.reports.begin(), a.reports.end(), [&](const TraceLine& r) { return r.time > a.close; });
  EXPECT_LE(static_cast<size_t>(late), c.reportsAfterClose);
  // The release comes after the join.
  const auto release = std::find_if(run.trace.begin(), run.trace.end(), [](const TraceLine& t) {
    return t.thread == 1 && t.event == "close" && t.args.at(0) == "/dev/accel";
  });
  ASSERT_NE(release, run.trace.end());
  EXPECT_GE(release->time, a.workerEnd);
  EXPECT_TRUE(run.settings.has_value()) << "saved at the close";
}

INSTANTIATE_TEST_SUITE_P(Cases, StopTest, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- an open that reports 0

// GIVEN a wait for open that returns with the open state 0
// THEN no worker starts, yet the close saves the calibration and releases the
// accelerometer; and the next real open opens the accelerometer again and
// reports.
TEST(Activation, OpenReportingZeroStartsNoWorkerButSavesAndReleases) {
  {
    TempFolder folder;
    const PhoneRun run =
        run_phone(folder, scenario(Json::array({hold(2, 45)}), Json::array({activation(0.5, 1.0, /*opened=*/false)})));
    SCOPED_TRACE(run.context());
    ASSERT_TRUE(ended_with(run.process, 0));
    const std::vector<ActivationTrace> acts = activations_of(run);
    ASSERT_EQ(acts.size(), 1u);
    EXPECT_FALSE(acts[0].opened);
    EXPECT_EQ(acts[0].worker, 0);
    EXPECT_EQ(acts[0].close, seconds(1.0));
    EXPECT_TRUE(acts[0].accelClosed) << "released at the close";
    EXPECT_TRUE(run.events("report").empty());
    ASSERT_TRUE(run.settings.has_value()) << "saved at the close";
    EXPECT_EQ(run.settings->rfind("[MZ3107]\nHSUC_HDST_FORM0=0\n", 0), 0u) << *run.settings;
  }
  {
    TempFolder folder;
    const PhoneRun run = run_phone(folder, scenario(Json::array({hold(3, 45)}),
                                                    Json::array({activation(0.5, 1.0, false), activation(1.5, 2.55)})));
    SCOPED_TRACE(run.context());
    ASSERT_TRUE(ended_with(run.process, 0));
    const std::vector<ActivationTrace> acts = activations_of(run);
    ASSERT_EQ(acts.size(), 2u);
    EXPECT_TRUE(acts[1].opened);
    EXPECT_TRUE(acts[1].accelOpened) << "the accelerometer is opened again";
    ASSERT_GE(acts[1].reports.size(), 8u);
    // The reports carry a live accelerometer: about 720 per g on a flat phone.
    for (const RecordRow& r : run.record) EXPECT_NEAR(r.accel[2], -720, 40) << "at " << r.time / 1e6 << " s";
  }
}

// ---------------------------------------------------------------- the demo sweep

// The sweep as the demo worker steps it: 10 units per report, each angle
// wrapping to its lower end once it would pass its upper end.
struct Sweep {
  int azimuth = 0, pitch = 0, roll = 0;
  void step() {
    azimuth = azimuth + 10 > 23040 ? 0 : azimuth + 10;
    pitch = pitch + 10 > 11520 ? -11520 : pitch + 10;
    roll = roll + 10 > 5760 ? -5760 : roll + 10;
  }
};

// GIVEN the daemon started with "-d" and two activations, long enough for
// every angle to wrap
// THEN each activation reports every 100 ms from its open, the angles follow
// the sweep, and the second activation continues where the first stopped.
TEST(Activation, DemoSweepContinuesAcrossActivations) {
  TempFolder folder;
  PhoneOptions options;
  options.daemonArgs = {"-d"};
  const PhoneRun run = run_phone(
      folder, scenario(Json::array({hold(1, 0)}), Json::array({activation(0.5, 30.05), activation(31, 262.05)})),
      options);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, 0));
  const std::vector<ActivationTrace> acts = activations_of(run);
  ASSERT_EQ(acts.size(), 2u);
  ASSERT_EQ(acts[0].reports.size(), 296u) << "0.5 s to 30.0 s";
  ASSERT_EQ(acts[1].reports.size(), 2311u) << "31.0 s to 262.0 s";

  Sweep sweep;
  std::vector<TraceLine> all;
  for (const ActivationTrace& a : acts) {
    for (size_t k = 0; k < a.reports.size(); ++k) {
      const TraceLine& r = a.reports[k];
      ASSERT_EQ(r.time, a.open + static_cast<Micros>(k) * 100000) << r.text;
      ASSERT_EQ(r.args.at(0), std::to_string(sweep.azimuth)) << r.text;
      ASSERT_EQ(r.args.at(1), std::to_string(sweep.pitch)) << r.text;
      ASSERT_EQ(r.args.at(2), std::to_string(sweep.roll)) << r.text;
      ASSERT_EQ(r.args.at(5), "3") << r.text;
      sweep.step();
      all.push_back(r);
    }
  }
  // The ends of the ranges, as reported (index of the report from start-up).
  struct Point {
    size_t index;
    int position;
    int value;
  };
  // clang-format off
  const Point points[] = {
      {296, 0, 2960},                        // the second activation's first report continues the first
      {576, 2, 5760},   {577, 2, -5760},     // roll reaches its end, then jumps to the other
      {1152, 1, 11520}, {1153, 1, -11520},   // pitch likewise
      {1729, 2, 5760},  {1730, 2, -5760},    // roll again, a full swing later
      {2304, 0, 23040}, {2305, 0, 0},        // a full turn is still reported, then 0
  };
  // clang-format on
  for (const Point& p : points) {
    ASSERT_LT(p.index, all.size());
    EXPECT_EQ(all[p.index].args.at(p.position), std::to_string(p.value)) << all[p.index].text;
  }
}

// ---------------------------------------------------------------- the daemon's environment

// GIVEN a daemon started with its standard input closed, so that its first
// open would take descriptor 0 (the runner keeps its own files above 2)
// THEN its devices get descriptors above the standard ones, and it follows
// the compass and reports.
TEST(Activation, StandardInputClosedStillReports) {
  TempFolder folder;
  PhoneOptions options;
  options.process.closeStdin = true;
  const PhoneRun run =
      run_phone(folder, scenario(Json::array({hold(4, 45)}), Json::array({activation(0.5, 3.55)})), options);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, 0));

  int devices = 0;
  for (const TraceLine& t : run.events("open")) {
    if (t.args.size() >= 2 && t.args[0].rfind("/dev/", 0) == 0) {
      ++devices;
      EXPECT_GT(std::atoi(t.args[1].c_str()), 2) << t.text;
    }
  }
  EXPECT_GE(devices, 2) << "the accelerometer and the compass driver";
  const std::vector<ActivationTrace> acts = activations_of(run);
  ASSERT_EQ(acts.size(), 1u);
  EXPECT_GE(acts[0].reports.size(), 28u) << "about ten a second for 3 s";
  EXPECT_TRUE(run.settings.has_value()) << "saved at the close";
}

// GIVEN an accelerometer that vanishes during an activation (its requests
// fail, and it cannot be opened again)
// THEN the daemon does not die: the worker goes on reporting, stops at the
// close, and the next activation reports too.
TEST(Activation, AccelerometerVanishingMidRunDoesNotKillTheDaemon) {
  TempFolder folder;
  Json s = scenario(Json::array({hold(6, 45, 10, 5)}), Json::array({activation(0.5, 3.05), activation(4.0, 5.05)}));
  s["faults"] = {{"accelVanishAt", 1.5}};
  const PhoneRun run = run_phone(folder, s);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, 0));

  const std::vector<ActivationTrace> acts = activations_of(run);
  ASSERT_EQ(acts.size(), 2u);
  const auto after_vanish = std::count_if(acts[0].reports.begin(), acts[0].reports.end(),
                                          [](const TraceLine& r) { return r.time >= seconds(1.5); });
  EXPECT_GE(after_vanish, 14) << "1.5 s to 3.0 s";
  for (const ActivationTrace& a : acts) {
    ASSERT_GE(a.workerEnd, 0);
    EXPECT_LE(a.workerEnd - a.close, 100000);
  }
  EXPECT_GE(acts[1].reports.size(), 9u) << "the next activation reports without an accelerometer";
  const std::vector<TraceLine> refused = run.events("open-fail");
  EXPECT_TRUE(std::any_of(refused.begin(), refused.end(), [](const TraceLine& t) {
    return t.args.at(0) == "/dev/accel" && t.time == seconds(4.0);
  })) << "the second activation tried to open the accelerometer";
}

}  // namespace
}  // namespace e2e
