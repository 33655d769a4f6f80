// The daemon against a compass driver and chip that forgive nothing: every
// measurement waits for the chip's conversion, the gain registers must match
// the chip's own adjustment nibbles, the open state is written only for an
// open, and every request must be one the descriptor's open flags allow.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"

namespace e2e {
namespace {

struct RunCase {
  const char* name;
  Json scenario;
  std::vector<std::string> args;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

Json with(Json s, const Json& patch) {
  s.merge_patch(patch);
  return s;
}

// A phone whose offset needs no DAC search: its field bytes stay in range.
Json in_range_phone_patch() { return {{"device", {{"hardOffsetCounts", {0, 0, 0}}}}}; }

// The trace lines of the chip's measurement road on one thread: register
// transfers, accelerometer reads and sleeps.
bool on_measurement_road(const TraceLine& t) {
  return t.event == "write" || t.event == "read" || t.event == "sleep" || t.event == "reset" ||
         t.event == "accel-read";
}

// The event with its first argument: "sleep 20000", "read C1", "write E0".
std::string head_of(const TraceLine& t) { return t.args.empty() ? t.event : t.event + " " + t.args[0]; }

// ---------------------------------------------------------------- the measurement cycle

class CycleTest : public ::testing::TestWithParam<RunCase> {};

const RunCase kCycleCases[] = {
    {"steady_holds",
     with(scenario(Json::array({hold(3, 30), hold(2, 120, 20, -10)}), Json::array({activation(0.5, 4)})),
          in_range_phone_patch()),
     {}},
    // The offset saturates the field bytes: a DAC search, whose cycles follow
    // one another without the 80 ms sleep, starts the run.
    {"dac_search_then_gesture",
     scenario(Json::array({hold(1, 0), figure_eight(6)}), Json::array({activation(0.2, 6)})), {}},
    {"two_activations",
     with(scenario(Json::array({hold(4, 200)}), Json::array({activation(0.3, 1.5), activation(2, 3.2)})),
          in_range_phone_patch()),
     {}},
};

// GIVEN a chip whose data latch 18 ms after the mode write (status 0 and the
// previous values before that) WHEN the daemon measures THEN every read of the
// four data bytes comes right after a mode write of 0x00 and the 20 ms wait,
// on the same thread, and every mode write is followed by that wait and read;
// each read of the data is followed by one accelerometer read, and no other
// accelerometer read happens until the next data read.
TEST_P(CycleTest, EveryCycleWritesTheModeWaitsThenReads) {
  const RunCase& c = GetParam();
  TempFolder folder;
  PhoneOptions options;
  options.daemonArgs = c.args;
  const PhoneRun run = run_phone(folder, c.scenario, options);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, 0));

  std::map<int, std::vector<const TraceLine*>> road;  // by thread
  for (const TraceLine& t : run.trace) {
    if (on_measurement_road(t)) road[t.thread].push_back(&t);
  }
  int cycles = 0;
  for (const auto& [thread, lines] : road) {
    for (size_t i = 0; i < lines.size(); ++i) {
      const TraceLine& t = *lines[i];
      const bool data_read = head_of(t) == "read C1" && t.args.size() == 5;
      const bool mode_start = head_of(t) == "write E0" && t.args.size() == 2 && t.args[1] == "00";
      if (data_read) {
        ++cycles;
        ASSERT_GE(i, 2u) << t.text;
        EXPECT_EQ(head_of(*lines[i - 1]), "sleep 20000") << t.text;
        EXPECT_TRUE(head_of(*lines[i - 2]) == "write E0" && lines[i - 2]->args.size() == 2 &&
                    lines[i - 2]->args[1] == "00")
            << t.text << " after " << lines[i - 2]->text;
      }
      if (mode_start && i + 2 < lines.size()) {
        EXPECT_EQ(lines[i + 1]->event, "sleep") << t.text;
        EXPECT_EQ(head_of(*lines[i + 2]), "read C1") << t.text;
      }
      if (data_read) {
        ASSERT_LT(i + 1, lines.size()) << t.text;
        EXPECT_EQ(lines[i + 1]->event, "accel-read") << "after " << t.text;
      }
      if (t.event == "accel-read") {
        EXPECT_TRUE(i > 0 && head_of(*lines[i - 1]) == "read C1" && lines[i - 1]->args.size() == 5)
            << t.text << " after " << (i > 0 ? lines[i - 1]->text : std::string("nothing"));
      }
    }
  }
  EXPECT_GE(cycles, 20) << "the run measured";
  EXPECT_FALSE(run.events("report").empty());
}

INSTANTIATE_TEST_SUITE_P(Runs, CycleTest, ::testing::ValuesIn(kCycleCases),
                         [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- the gain registers

// GIVEN a chip with a distinct adjustment byte on each axis (low nibbles 7, 6
// and 9), no hard-iron offset, and a phone held still at attitudes that put the
// Earth's field along different chip axes WHEN the daemon measures THEN the
// length of the scaled field it reports is the same at every attitude: the
// gains it wrote match the chip's own nibbles, axis by axis (a gain written to
// the wrong axis reads that axis 1/16 per nibble step off).
TEST(Gains, ScaledFieldHasOneLengthAtEveryAttitude) {
  const Json holds = Json::array({hold(1.5, 0), hold(1.5, 90), hold(1.5, 0, 70), hold(1.5, 180, -70),
                                  hold(1.5, 45, 0, 70), hold(1.5, 300, 0, -70), hold(1.5, 0, 160)});
  Json s = with(scenario(holds, Json::array({activation(0.2, 10.5)})), in_range_phone_patch());
  s["device"]["noiseCounts"] = 0.2;
  s["motion"]["vibrationDeg"] = 0;
  TempFolder folder;
  const PhoneRun run = run_phone(folder, s);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, 0));

  // The mean length per hold, from 0.5 s after the hold begins.
  std::vector<double> lengths;
  for (int h = 0; h < 7; ++h) {
    const Micros from = seconds(1.5 * h + 0.5);
    const Micros to = seconds(1.5 * (h + 1));
    double sum = 0;
    int n = 0;
    for (const RecordRow& r : run.record) {
      if (r.time < from || r.time >= to) continue;
      sum += std::sqrt(double(r.mag[0]) * r.mag[0] + double(r.mag[1]) * r.mag[1] + double(r.mag[2]) * r.mag[2]);
      ++n;
    }
    ASSERT_GT(n, 5) << "hold " << h;
    lengths.push_back(sum / n);
  }
  const auto [lo, hi] = std::minmax_element(lengths.begin(), lengths.end());
  std::string all;
  for (double l : lengths) all += std::to_string(l) + " ";
  // 45 counts of field read to a byte: a few tenths of a count of rounding.
  EXPECT_LT(*hi / *lo, 1.02) << "lengths per hold: " << all;
}

// ---------------------------------------------------------------- the wait for an open

struct OpenCase {
  const char* name;
  std::vector<bool> opened;     // one activation per entry, 1 s apart
  std::vector<bool> workers;    // whether each starts a worker
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class WaitOpenTest : public ::testing::TestWithParam<OpenCase> {};

const OpenCase kOpenCases[] = {
    {"open_then_no_open", {true, false}, {true, false}},
    {"no_open_between_opens", {true, false, true}, {true, false, true}},
    {"two_without_an_open_after_one", {true, false, false}, {true, false, false}},
    {"no_open_first", {false, true}, {false, true}},
};

// GIVEN a driver that writes the open state only when the compass was opened
// WHEN a wait ends without an open THEN no worker starts for it: the daemon
// cleared the open state before the wait rather than keep the last one.
TEST_P(WaitOpenTest, WorkerOnlyForAnOpen) {
  const OpenCase& c = GetParam();
  Json acts = Json::array();
  for (size_t i = 0; i < c.opened.size(); ++i) acts.push_back(activation(0.5 + i, 1.2 + i, c.opened[i]));
  TempFolder folder;
  const PhoneRun run = run_phone(folder, scenario(Json::array({hold(double(c.opened.size()) + 1, 10)}), acts));
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, 0));

  std::vector<bool> workers;
  for (const TraceLine& t : run.trace) {
    if (t.thread == 1 && t.event == "wait-open" && !t.args.empty() && t.args[0] != "ended") workers.push_back(false);
    if (t.thread == 1 && t.event == "thread-start" && !workers.empty()) workers.back() = true;
  }
  EXPECT_EQ(workers, c.workers);
}

INSTANTIATE_TEST_SUITE_P(Schedules, WaitOpenTest, ::testing::ValuesIn(kOpenCases),
                         [](const ::testing::TestParamInfo<OpenCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- open flags

class OpenFlagsTest : public ::testing::TestWithParam<RunCase> {};

// The combined chip's phone with stored offsets.
Json combo_phone_patch() {
  return {{"device", {{"accelerometer", "st_303dlh"}}},
          {"combo", {{"hardOffsetCounts", {30, -20, 10}}}},
          {"settings", "[MZ3107]\nx-offset0=30\ny-offset0=-20\nz-offset0=10\n"}};
}

const RunCase kFlagCases[] = {
    {"measurement", scenario(Json::array({hold(3, 30)}), Json::array({activation(0.5, 2.5)})), {}},
    {"demo", scenario(Json::array({hold(3, 30)}), Json::array({activation(0.5, 1.5)})), {"-d"}},
    {"accelerometer_kept_active",
     with(scenario(Json::array({hold(4, 30)}), Json::array({activation(0.5, 1.5), activation(2, 3)})),
          {{"device", {{"accelActive", true}}}}),
     {}},
    {"combined_chip",
     with(scenario(Json::array({hold(4, 30)}), Json::array({activation(0.5, 1.5), activation(2, 3)})),
          combo_phone_patch()),
     {}},
    {"console_measurement",
     with(scenario(Json::array({hold(3, 30)}), Json::array()),
          {{"console", {"n", "1", {{"time", 2}, {"line", "q"}}}}, {"keys", {{{"time", 1.5}, {"code", 276}}}}}),
     {"-s"}},
};

// How the daemon must open each device: the compass and the accelerometer for
// reading and writing, blocking (the waits for an open and a close block in the
// driver); the key device read-only and non-blocking (the console polls it).
const std::map<std::string, std::string> kOpenFlags = {
    {"/dev/compass_dev", "rw"}, {"/dev/accel", "rw"}, {"/dev/input/event0", "ro,nonblock"}};

// GIVEN drivers that refuse the requests a descriptor's open flags do not
// allow (a read-only compass cannot take reports or register writes, a
// read-only accelerometer cannot take its delay) and a compass driver whose
// waits answer EAGAIN at once on a non-blocking descriptor WHEN the daemon runs
// on either path THEN each device is opened with its flags, none of its
// requests is refused, and its reports and delay settings arrive.
TEST_P(OpenFlagsTest, NoRequestIsRefused) {
  const RunCase& c = GetParam();
  TempFolder folder;
  PhoneOptions options;
  options.daemonArgs = c.args;
  const PhoneRun run = run_phone(folder, c.scenario, options);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, 0));
  for (const TraceLine& t : run.events("refuse")) ADD_FAILURE() << t.text;
  for (const TraceLine& t : run.events("wait-open")) EXPECT_NE(t.args.at(0), "EAGAIN") << t.text;
  for (const TraceLine& t : run.events("wait-close")) EXPECT_TRUE(t.args.empty()) << t.text;
  std::map<std::string, int> opens;
  for (const TraceLine& t : run.events("open")) {
    ASSERT_EQ(t.args.size(), 3u) << t.text;
    ASSERT_EQ(kOpenFlags.count(t.args[0]), 1u) << t.text;
    EXPECT_EQ(t.args[2], kOpenFlags.at(t.args[0])) << t.text;
    ++opens[t.args[0]];
  }
  EXPECT_EQ(opens.count("/dev/compass_dev"), 1u);
  EXPECT_EQ(opens.count("/dev/accel"), 1u);
  EXPECT_EQ(opens.count("/dev/input/event0"), c.args == std::vector<std::string>{"-s"} ? 1u : 0u);
  if (c.args != std::vector<std::string>{"-s"}) {
    EXPECT_FALSE(run.events("report").empty());
  }
  const std::vector<TraceLine> delays = run.events("accel-set-delay");
  ASSERT_FALSE(delays.empty());
  EXPECT_EQ(delays.front().args.at(0), "100");
}

INSTANTIATE_TEST_SUITE_P(Runs, OpenFlagsTest, ::testing::ValuesIn(kFlagCases),
                         [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
