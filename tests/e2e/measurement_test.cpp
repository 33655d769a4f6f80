// The measurement worker on the phone: the DAC search that brings saturated
// field bytes back into range, the report rate and layout, and the accuracy
// after the calibration gesture.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"

namespace e2e {
namespace {

// "read C1 TT XX YY ZZ": the burst of the temperature and the three field bytes.
bool is_sample_read(const TraceLine& t) { return t.event == "read" && t.args.size() == 5 && t.args[0] == "C1"; }
// "write E1 XX YY ZZ": the three DAC registers alone (a search step); the start
// of a run writes DAC and gain registers together (six bytes).
bool is_dac_write(const TraceLine& t) {
  return t.event == "write" && t.args.size() >= 4 && t.args[0] == "E1" &&
         (t.args.size() == 4 || t.args[4] == "dac-search");
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The per-axis sensitivity that the chip's adjustment bytes select (high
// nibble i): round(800 * (16384 + (i - 7) * 330 / 7) / 16384), so 784..818.
double sensitivity_of(int adjustment) {
  const int i = adjustment >> 4;
  const double gain = std::round(16384.0 + (i - 7) * 330.0 / 7.0);
  return std::floor((800.0 * gain + 8192.0) / 16384.0);
}

// GIVEN a phone whose hard-iron offset saturates the field bytes with the DAC
// at zero, held still for one activation
// WHEN the daemon measures
// THEN a nine-step DAC search brings the bytes back into range, the two search
// messages appear on standard output, reports come at about ten a second, and
// each report carries the accelerometer and the offset-corrected field.
TEST(MeasurementRun, DacSearchBringsSaturatedBytesIntoRangeAndReportsFollow) {
  TempFolder folder;
  const double open = 0.5, close = 5.55;
  const PhoneRun run =
      run_phone(folder, scenario(Json::array({hold(7, 30, 10, -5)}), Json::array({activation(open, close)})));
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, 0));

  // The trace of the worker: chip reads, DAC writes, accelerometer reads and
  // reports, in order.
  std::vector<TraceLine> worker;
  const std::vector<int> workers = run.workers();
  const int worker_thread = workers.empty() ? -1 : workers.front();
  for (const TraceLine& t : run.trace) {
    if (t.thread == worker_thread && worker_thread > 0) worker.push_back(t);
  }
  ASSERT_GT(worker_thread, 0) << "no worker started";

  // The premise: the first sample is saturated.
  const auto first_read = std::find_if(worker.begin(), worker.end(), is_sample_read);
  ASSERT_NE(first_read, worker.end());
  bool saturated = false;
  for (int axis = 0; axis < 3; ++axis) {
    const int b = hex_byte(first_read->args[2 + axis]);
    saturated = saturated || b < 2 || b > 254;
  }
  ASSERT_TRUE(saturated) << first_read->text;

  // Nine DAC writes, one per measurement, the first zeroing the DAC, with no
  // report and no sleep in between.
  std::vector<size_t> dac_writes;
  for (size_t i = 0; i < worker.size(); ++i) {
    if (is_dac_write(worker[i])) dac_writes.push_back(i);
  }
  ASSERT_EQ(dac_writes.size(), 9u);
  EXPECT_EQ(worker[dac_writes[0]].args[1] + worker[dac_writes[0]].args[2] + worker[dac_writes[0]].args[3], "000000");
  for (size_t k = 0; k + 1 < dac_writes.size(); ++k) {
    int reads = 0;
    for (size_t i = dac_writes[k] + 1; i < dac_writes[k + 1]; ++i) {
      reads += is_sample_read(worker[i]) ? 1 : 0;
      EXPECT_NE(worker[i].event, "report") << worker[i].text;
      if (worker[i].event == "sleep") {
        EXPECT_EQ(worker[i].args.at(0), "20000") << "only the measurement wait";
      }
    }
    EXPECT_EQ(reads, 1) << "between DAC writes " << k << " and " << k + 1;
  }
  // After the search every sample is in range.
  const TraceLine& last_dac = worker[dac_writes.back()];
  int reads_after = 0;
  for (size_t i = dac_writes.back() + 1; i < worker.size(); ++i) {
    if (!is_sample_read(worker[i])) continue;
    ++reads_after;
    for (int axis = 0; axis < 3; ++axis) {
      const int b = hex_byte(worker[i].args[2 + axis]);
      EXPECT_TRUE(b >= 2 && b <= 254) << worker[i].text << " after " << last_dac.text;
    }
  }
  EXPECT_GT(reads_after, 40);

  // The two messages, once each, in order.
  const std::vector<std::string> out = lines_of(run.process.out);
  const auto started = std::find(out.begin(), out.end(), "DAC Search algorithm is started.");
  const auto finished = std::find(out.begin(), out.end(), "DAC Search algorithm is finished.");
  ASSERT_NE(started, out.end());
  ASSERT_NE(finished, out.end());
  EXPECT_LT(started, finished);
  EXPECT_EQ(std::count(out.begin(), out.end(), *started), 1);
  EXPECT_EQ(std::count(out.begin(), out.end(), *finished), 1);

  // Reports per second of open compass: 9 to 11, fewer only in the second of
  // the search.
  const std::vector<TraceLine> reports = run.events("report");
  ASSERT_FALSE(reports.empty());
  const Micros search_end = last_dac.time;
  for (Micros from = seconds(open); from + kSecond <= seconds(close); from += kSecond) {
    const auto n = std::count_if(reports.begin(), reports.end(),
                                 [&](const TraceLine& r) { return r.time >= from && r.time < from + kSecond; });
    if (from <= search_end) {
      EXPECT_GE(n, 5) << "in the second from " << from / 1e6 << " s (DAC search)";
      EXPECT_LE(n, 11);
    } else {
      EXPECT_GE(n, 9) << "in the second from " << from / 1e6 << " s";
      EXPECT_LE(n, 11) << "in the second from " << from / 1e6 << " s";
    }
  }

  // Report layout: all twelve positions on the trace line, the same as the
  // record's (6-8 accelerometer, 9-11 field).
  ASSERT_EQ(run.record.size(), reports.size());
  const int dac[3] = {signed_dac(hex_byte(last_dac.args[1])), signed_dac(hex_byte(last_dac.args[2])),
                      signed_dac(hex_byte(last_dac.args[3]))};
  const double sensitivity[3] = {sensitivity_of(0x77), sensitivity_of(0x86), sensitivity_of(0x69)};
  std::vector<std::array<int, 3>> fields;  // the worker's field samples so far, field units
  std::array<int, 3> accel_raw{};
  size_t k = 0;
  for (const TraceLine& t : worker) {
    if (is_sample_read(t)) {
      fields.push_back(
          {(hex_byte(t.args[2]) - 128) * 16, (hex_byte(t.args[3]) - 128) * 16, (hex_byte(t.args[4]) - 128) * 16});
    } else if (t.event == "accel-read") {
      accel_raw = {std::atoi(t.args.at(0).c_str()), std::atoi(t.args.at(1).c_str()), std::atoi(t.args.at(2).c_str())};
    } else if (t.event == "report") {
      ASSERT_LT(k, run.record.size());
      const RecordRow& row = run.record[k++];
      SCOPED_TRACE(t.text);
      EXPECT_EQ(row.time, t.time);
      ASSERT_EQ(t.args.size(), 12u) << "all twelve values traced";
      for (size_t a = 0; a < 3; ++a) {
        EXPECT_EQ(t.args[6 + a], std::to_string(row.accel[a])) << "position " << 6 + a;
        EXPECT_EQ(t.args[9 + a], std::to_string(row.mag[a])) << "position " << 9 + a;
      }
      EXPECT_EQ(t.args.at(5), "3") << "position 5";
      EXPECT_EQ(std::to_string(row.temperature), t.args.at(3));
      EXPECT_EQ(std::to_string(row.level), t.args.at(4));
      // Accelerometer in 720 per g from 128 counts per g, axes (-x, y, z).
      const double expected_accel[3] = {-5.625 * accel_raw[0], 5.625 * accel_raw[1], 5.625 * accel_raw[2]};
      for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(row.accel[a], expected_accel[a], 1.0) << "accelerometer axis " << a;
      }
      // Field: the mean of the last four samples less the offset, which after
      // the search is the DAC's share (256 field units per DAC unit) while no
      // offset is determined, scaled to the common sensitivity 800.
      if (row.level != 0 || fields.size() < 4) continue;
      for (int a = 0; a < 3; ++a) {
        double mean = 0;
        for (size_t j = fields.size() - 4; j < fields.size(); ++j) mean += fields[j][a] / 4.0;
        const double expected = (mean - 256.0 * dac[a]) * 800.0 / sensitivity[a];
        EXPECT_NEAR(row.mag[a], expected, 2.0) << "field axis " << a;
      }
    }
  }
}

// The calibration scenario: a short hold, the figure-eight gesture, then
// holds at several headings and tilts, joined by turns.
struct Segment {
  Json json;
  double duration;
  bool still;
};

std::vector<Segment> calibration_motion() {
  return {
      {hold(1, 0), 1, true}, {figure_eight(10), 10, false}, {hold_on(4), 4, true}, {turn(1, "z", 90), 1, false},
      {hold_on(4), 4, true}, {turn(1, "z", 120), 1, false}, {hold_on(4), 4, true}, {turn(1, "y", 30), 1, false},
      {hold_on(4), 4, true}, {turn(1, "x", -25), 1, false}, {hold_on(4), 4, true}, {turn(1, "z", -150), 1, false},
      {hold_on(4), 4, true},
  };
}

// GIVEN the phone with its saturating offset and no stored calibration
// WHEN the user makes the figure-eight gesture and then holds the phone still
// THEN LEVEL reaches 2 during the gesture, and on the holds after it (past the
// first second, while the azimuth smoothing catches up with the turn) the
// heading is within 5 degrees RMS of the truth and pitch and roll within 2.
TEST(MeasurementRun, FigureEightCalibratesAndHoldsAreAccurate) {
  TempFolder folder;
  const std::vector<Segment> motion = calibration_motion();
  Json segments = Json::array();
  double end = 0;
  for (const Segment& s : motion) {
    segments.push_back(s.json);
    end += s.duration;
  }
  const double gesture_end = motion[0].duration + motion[1].duration;
  const PhoneRun run = run_phone(folder, scenario(segments, Json::array({activation(0.5, end)})));
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, 0));
  ASSERT_FALSE(run.record.empty());

  std::map<int, Micros> first_at;  // LEVEL -> time of its first report
  for (const RecordRow& r : run.record) first_at.emplace(r.level, r.time);
  ASSERT_TRUE(first_at.count(2) != 0 || first_at.count(3) != 0) << "LEVEL never reached 2";
  const Micros level2 = first_at.count(2) != 0 ? first_at[2] : first_at[3];
  EXPECT_LT(level2, seconds(gesture_end)) << "LEVEL 2 during the gesture";

  // Hold windows after the gesture, each from one second after its start.
  std::vector<std::pair<Micros, Micros>> windows;
  double start = 0;
  for (const Segment& s : motion) {
    if (s.still && start >= gesture_end) windows.emplace_back(seconds(start + 1.0), seconds(start + s.duration));
    start += s.duration;
  }
  ErrorStats azimuth, pitch, roll;
  for (const RecordRow& r : run.record) {
    const bool on_hold = std::any_of(windows.begin(), windows.end(),
                                     [&](const auto& w) { return r.time >= w.first && r.time < w.second; });
    if (!on_hold) continue;
    azimuth.add(angle_error(r.azimuth, r.trueAzimuth));
    pitch.add(angle_error(r.pitch, r.truePitch));
    roll.add(r.roll - r.trueRoll);
  }
  ASSERT_GT(azimuth.n, 100);
  EXPECT_LT(azimuth.rms(), 5.0) << "max " << azimuth.maxAbs;
  EXPECT_LT(pitch.rms(), 2.0) << "max " << pitch.maxAbs;
  EXPECT_LT(roll.rms(), 2.0) << "max " << roll.maxAbs;
}

}  // namespace
}  // namespace e2e
