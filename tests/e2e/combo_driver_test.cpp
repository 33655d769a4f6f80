// The combined chip's path against drivers that forgive nothing: the order and
// shape of one sample's reads, the whole report buffer, the filter of each
// activation, the accelerometer's delay and active state, and the open flags.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "e2e/combo_phone.h"
#include "e2e/e2e_harness.h"

namespace e2e {
namespace {

using combo::calibrated_phone;
using combo::kTrueOffset;

int arg_int(const TraceLine& t, size_t i) { return std::atoi(t.args.at(i).c_str()); }

// "read 03 b0 b1 b2 b3 b4 b5": the six field bytes from register 3.
bool is_field_read(const TraceLine& t) { return t.event == "read" && t.args.size() == 7 && t.args[0] == "03"; }

// The big-endian int16 at bytes i, i + 1 of a field read.
int16_t field_value(const TraceLine& read, int axis) {
  const int hi = hex_byte(read.args.at(static_cast<size_t>(1 + 2 * axis)));
  const int lo = hex_byte(read.args.at(static_cast<size_t>(2 + 2 * axis)));
  return static_cast<int16_t>(static_cast<uint16_t>((hi << 8) | lo));
}

// The threads that sampled the chip, each with its trace lines in order.
std::map<int, std::vector<TraceLine>> by_thread(const PhoneRun& run) {
  std::map<int, std::vector<TraceLine>> out;
  for (const TraceLine& t : run.trace) out[t.thread].push_back(t);
  return out;
}

// ---------------------------------------------------------------- one sample

// GIVEN no stored offsets (a start-up calibration under a tumble, every 25 ms,
// in factory mode so that it reports too) and then two activations of the
// worker (every 100 ms)
// WHEN the daemon samples the chip
// THEN every sample, between two sleeps of its thread, is one accelerometer
// read and then one read of the six field bytes from register 3 in one
// transfer: nothing read twice, nothing in pieces, the accelerometer first.
TEST(ComboSample, OneAccelerometerReadThenOneSixByteRead) {
  TempFolder folder;
  Json s = combo::phone(Json::array({hold(1, 30, 10), combo::tumble(30)}),
                        Json::array({activation(1, 2.05), activation(2.5, 3.05)}));
  s["properties"] = {{"ro.runmode", "factory"}};
  const PhoneRun run = run_phone(folder, s);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, 0));

  int samples = 0;
  for (const auto& [thread, lines] : by_thread(run)) {
    std::vector<std::string> cycle;  // the reads since the thread's last sleep
    const auto check = [&cycle, &samples](const TraceLine& at) {
      if (cycle.empty()) return;
      ++samples;
      EXPECT_EQ(cycle, (std::vector<std::string>{"accel-read", "read 03 x6"})) << "up to " << at.text;
      cycle.clear();
    };
    for (const TraceLine& t : lines) {
      if (t.event == "sleep") check(t);
      if (t.event == "accel-read") cycle.push_back("accel-read");
      if (t.event == "read") cycle.push_back(is_field_read(t) ? "read 03 x6" : t.text);
      if (t.event == "report" && !cycle.empty()) {
        EXPECT_EQ(cycle.back(), "read 03 x6") << "the report follows the sample: " << t.text;
      }
    }
    if (!lines.empty()) check(lines.back());
  }
  EXPECT_GT(samples, 200) << "start-up and worker samples";
}

// ---------------------------------------------------------------- the report

// GIVEN two activations of the calibrated worker on a turning phone, tilted in
// pitch and roll so that no reported value is 0
// WHEN it reports
// THEN each report carries heading, pitch and roll, then the filtered field
// the worker computes from its own samples: the filter starts at zero in each
// activation, takes 0.39999998 of the new difference to the offsets and 0.6 of
// its old value (each truncated), and positions 3-5 are its value / 230 * 1600
// (y and z turned); positions 6-11 of the driver's twelve are zero.
TEST(ComboReport, FilteredFieldFromZeroInEachActivationAndTheRestZero) {
  TempFolder folder;
  const Json s = calibrated_phone(Json::array({hold(1, 30, 15, 10), turn(6, "z", 25)}),
                                  Json::array({activation(0.5, 2.05), activation(3, 4.55)}));
  const PhoneRun run = run_phone(folder, s);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, 0));

  size_t row = 0;
  int reports = 0;
  for (const auto& [thread, lines] : by_thread(run)) {
    if (thread == 1) continue;  // the main thread only waits, saves and releases
    float filter[3] = {0, 0, 0};
    const TraceLine* sample = nullptr;
    for (const TraceLine& t : lines) {
      if (is_field_read(t)) sample = &t;
      if (t.event != "report") continue;
      SCOPED_TRACE(t.text);
      ASSERT_EQ(t.args.size(), 12u) << "all twelve values traced";
      ASSERT_NE(sample, nullptr);
      // The record row of this report holds the offsets in use.
      while (row < run.record.size() && run.record[row].time < t.time) ++row;
      ASSERT_LT(row, run.record.size());
      const RecordRow& r = run.record[row];
      const int16_t m[3] = {field_value(*sample, 0), field_value(*sample, 1),
                            static_cast<int16_t>(static_cast<float>(field_value(*sample, 2)) * 1.1219512f)};
      const float sign[3] = {1, -1, -1};
      for (int a = 0; a < 3; ++a) {
        const float d = static_cast<float>(m[a] - r.offset[static_cast<size_t>(a)]);
        filter[a] = static_cast<float>(static_cast<int16_t>(d * 0.39999998f + filter[a] * 0.6f));
        const int expected = static_cast<int>(filter[a] / 230.0f * (sign[a] * 1600.0f));
        EXPECT_EQ(arg_int(t, static_cast<size_t>(3 + a)), expected) << "position " << 3 + a;
      }
      for (size_t k = 0; k < 3; ++k) EXPECT_NE(t.args[k], "0") << "position " << k;
      for (size_t k = 6; k < 12; ++k) EXPECT_EQ(t.args[k], "0") << "position " << k;
      ++reports;
    }
  }
  EXPECT_EQ(reports, 16 + 16);
}

// ---------------------------------------------------------------- the accelerometer

struct AccelCase {
  const char* name;
  Json device;              // device fields: accelDelay, accelActive
  std::vector<bool> setAt;  // per open of the accelerometer: the delay set to 100
  std::vector<bool> kept;   // per activation: the release kept the descriptor (delay 1000)
};

void PrintTo(const AccelCase& c, std::ostream* os) { *os << c.name; }

class ComboAccel : public ::testing::TestWithParam<AccelCase> {};

// Activations close at 1.55 s, 3.55 s and 5.55 s; the start-up opened the
// accelerometer, so the first activation uses that descriptor.
const AccelCase kAccelCases[] = {
    {"idle_throughout", {{"accelActive", false}}, {true, false, false}, {false, false, false}},
    {"delay_already_in_use", {{"accelDelay", 100}}, {false, false, false}, {false, false, false}},
    {"active_throughout", {{"accelActive", true}}, {true, true, true}, {true, true, true}},
    {"active_for_the_middle_release", {{"accelActive", Json::array({{0, false}, {3, true}, {4, false}})}},
     {true, false, true}, {false, true, false}},
};

// GIVEN an accelerometer whose delay starts at 200 (or 100) and whose active
// state follows a profile, and a phone that turns all the time
// WHEN the combined chip's path opens and releases it around each activation
// THEN each open sets the delay to 100 unless the driver already reports 100,
// each release of an active accelerometer keeps it at delay 1000 and any other
// release closes it; and since the accelerometer renews its reading every delay
// ms, every one of the worker's readings, 100 ms apart, is a new one.
TEST_P(ComboAccel, OpenAndReleaseFollowTheDriver) {
  const AccelCase& c = GetParam();
  Json s = calibrated_phone(Json::array({turn(6, "z", 40)}),
                            Json::array({activation(0.5, 1.55), activation(2.5, 3.55), activation(4.5, 5.55)}));
  s["device"].merge_patch(c.device);
  TempFolder folder;
  const PhoneRun run = run_phone(folder, s);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, 0));

  // The first open is the start-up's, before the first wait for an open.
  EXPECT_EQ(run.accel_opens(), c.setAt);
  EXPECT_EQ(run.accel_releases(), c.kept);

  int readings = 0;
  for (const auto& [thread, lines] : by_thread(run)) {
    if (thread == 1) continue;
    const TraceLine* previous = nullptr;
    for (const TraceLine& t : lines) {
      if (t.event != "accel-read") continue;
      ++readings;
      if (previous != nullptr) {
        EXPECT_NE(previous->args, t.args) << "a reading again at " << t.text;
      }
      previous = &t;
    }
  }
  EXPECT_EQ(readings, 3 * 11);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ComboAccel, ::testing::ValuesIn(kAccelCases),
                         [](const ::testing::TestParamInfo<AccelCase>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
