// The shipped combined-chip scenario (vphone/scenarios/combo.json), scored from
// its record: the first calibration, the stored offsets against the truth, the
// report rate, and pitch and azimuth on the holds.
//
// The bounds are loose on purpose: the smoothing moves 15 % per sample and its
// whole-degree step stops up to 6 degrees short of a steady heading, and the
// lookups and truncated roots add a few more; a phone lying flat has only the
// accelerometer's sideways noise as the reference of its tilt compensation.
// Flat holds are therefore reported, not bounded.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/combo_phone.h"
#include "e2e/e2e_harness.h"

namespace e2e {
namespace {

// Holds are scored from this long after they begin.
constexpr double kSettleS = 3.0;

struct Segment {
  double start = 0, end = 0;
  Json json;
};

std::vector<Segment> segments_of(const Json& scenario) {
  std::vector<Segment> out;
  double t = 0;
  for (const Json& j : scenario["motion"]["segments"]) {
    const double d = j.value("duration", 1.0);
    out.push_back({t, t + d, j});
    t += d;
  }
  return out;
}

TEST(ComboScenario, ShippedScenarioMeetsItsBounds) {
  std::ifstream in(std::string(ORIENTD_SOURCE_DIR) + "/vphone/scenarios/combo.json");
  ASSERT_TRUE(in) << "vphone/scenarios/combo.json";
  const Json scenario = Json::parse(in);
  TempFolder folder;
  const PhoneRun run = run_phone(folder, scenario);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, 0));
  const std::vector<Segment> segments = segments_of(scenario);

  // First calibration: the last start-up sample, 25 ms apart from time 0.
  double gesture_start = -1;
  for (const Segment& s : segments) {
    const std::string kind = s.json.value("kind", "hold");
    if (gesture_start < 0 && (kind == "figureEight" || kind == "tumble")) gesture_start = s.start;
  }
  ASSERT_GE(gesture_start, 0) << "the scenario has a calibration gesture";
  const int startup_samples = combo::count_of(run.log, "main:read runmode failed :  \n");
  ASSERT_GT(startup_samples, 0);
  const double calibrated_at = (startup_samples - 1) * 0.025;
  EXPECT_NE(std::find_if(run.log.begin(), run.log.end(),
                         [](const std::string& m) { return m.rfind("main: calibration successful,", 0) == 0; }),
            run.log.end());
  EXPECT_LE(calibrated_at - gesture_start, 25.0);

  // Stored offsets against the truth, in the chip's x/y-gain counts.
  const Json truth = scenario["combo"]["hardOffsetCounts"];
  const char* keys[3] = {"x-offset0", "y-offset0", "z-offset0"};
  int stored[3];
  for (int a = 0; a < 3; ++a) {
    const std::string v = combo::setting(run.settings, keys[a]);
    ASSERT_FALSE(v.empty()) << keys[a];
    stored[a] = std::atoi(v.c_str());
    EXPECT_NEAR(stored[a], truth[static_cast<size_t>(a)].get<double>(), 8.0) << keys[a];
  }

  // Reports per second from each activation's first report to its close.
  std::vector<double> rates;
  for (const Json& act : scenario["activations"]) {
    const double open = act.value("open", 0.0), close = act.value("close", 0.0);
    int n = 0;
    double first = -1;
    for (const RecordRow& r : run.record) {
      const double t = static_cast<double>(r.time) / 1e6;
      if (t < open || t >= close) continue;
      if (first < 0) first = t;
      ++n;
    }
    ASSERT_GT(n, 1) << "activation at " << open;
    rates.push_back(n / (close - first));
    EXPECT_GE(rates.back(), 9.0);
    EXPECT_LE(rates.back(), 11.0);
  }

  // Pitch and azimuth on the holds, from 3 s after each begins.
  ErrorStats tilted_azimuth, flat_azimuth, pitch;
  for (const RecordRow& r : run.record) {
    const double t = static_cast<double>(r.time) / 1e6;
    for (const Segment& s : segments) {
      if (t < s.start + kSettleS || t >= s.end || s.json.value("kind", "hold") != "hold") continue;
      pitch.add(r.pitch - r.truePitch);
      const double e = angle_error(r.azimuth, r.trueAzimuth);
      (s.json.value("pitch", 0.0) != 0.0 || s.json.value("roll", 0.0) != 0.0 ? tilted_azimuth : flat_azimuth).add(e);
    }
  }
  ASSERT_GT(tilted_azimuth.n, 0);
  EXPECT_LE(pitch.rms(), 2.0);
  EXPECT_LE(tilted_azimuth.rms(), 8.0);

  std::ostringstream figures;
  figures << "first calibration " << calibrated_at << " s (" << calibrated_at - gesture_start
          << " s after the gesture's start); stored " << stored[0] << " " << stored[1] << " " << stored[2] << ", true "
          << truth[0] << " " << truth[1] << " " << truth[2] << "; reports per second";
  for (double r : rates) figures << " " << r;
  figures << "; pitch RMS " << pitch.rms() << " (" << pitch.n << "); azimuth RMS tilted " << tilted_azimuth.rms() << " ("
          << tilted_azimuth.n << "), flat " << flat_azimuth.rms() << " (" << flat_azimuth.n << ")";
  std::printf("%s\n", figures.str().c_str());
  RecordProperty("figures", figures.str());
}

}  // namespace
}  // namespace e2e
