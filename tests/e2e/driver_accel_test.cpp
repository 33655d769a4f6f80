// The daemon against an accelerometer driver that answers with all 20 bytes of
// its name buffer and whose active state changes over the run.
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"

namespace e2e {
namespace {

// ---------------------------------------------------------------- the name

struct NameCase {
  const char* name;
  std::string accelName;  // the bytes the driver hands out (zeros after them)
  int exitStatus;
  bool measures;  // the MZ3107 path runs and reports
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class NameTest : public ::testing::TestWithParam<NameCase> {};

std::string bytes(const char* text, size_t n) { return std::string(text, n); }

const NameCase kNameCases[] = {
    // A known name as the head of a full, unterminated buffer is not that name.
    {"known_name_then_more_up_to_twenty_bytes", bytes("st_35de_____________", 20), 255, false},
    {"combined_chip_name_then_more", bytes("st_303dlmXXXXXXXXXXX", 20), 255, false},
    {"second_name_then_more", bytes("gs_adix345gs_adix345", 20), 255, false},
    {"nineteen_characters", bytes("gs_adix345_________", 19), 255, false},
    // What follows the terminating NUL is not part of the name.
    {"known_name_terminated_then_other_bytes", bytes("st_35de\0garbage_tail", 20), 0, true},
    {"second_name_terminated_then_other_bytes", bytes("gs_adix345\0st_35de\0\0", 20), 0, true},
};

// GIVEN a driver that fills the whole 20-byte name buffer WHEN the daemon
// reads the name THEN only the bytes before a NUL count, a name without one is
// none of the four, and nothing is read beyond the buffer (the sanitizer build
// would report it).
TEST_P(NameTest, OnlyTheBytesBeforeTheNulCount) {
  const NameCase& c = GetParam();
  Json s = scenario(Json::array({hold(2, 30)}), Json::array({activation(0.5, 1.5)}));
  s["device"]["accelerometer"] = c.accelName;
  TempFolder folder;
  const PhoneRun run = run_phone(folder, s);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, c.exitStatus));
  if (c.measures) {
    EXPECT_FALSE(run.events("report").empty());
    EXPECT_TRUE(run.log.empty());
  } else {
    EXPECT_EQ(run.log, std::vector<std::string>{"orientd: Open Failed! \n"});
    EXPECT_TRUE(run.events("wait-open").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Names, NameTest, ::testing::ValuesIn(kNameCases),
                         [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- the active state

struct ActiveCase {
  const char* name;
  Json profile;             // device.accelActive
  std::vector<bool> kept;   // per activation: the release kept the descriptor (delay 1000)
  std::vector<bool> setAt;  // per open of the accelerometer: the delay set to 100
};

void PrintTo(const ActiveCase& c, std::ostream* os) { *os << c.name; }

class ActiveTest : public ::testing::TestWithParam<ActiveCase> {};

// Activations close at 1.5 s, 3.5 s and 5.5 s; the start opened the
// accelerometer for the first one. An open after a kept release finds the
// delay at 1000, one after a close at 100.
const ActiveCase kActiveCases[] = {
    {"active_then_idle", Json::array({{0, true}, {2, false}}), {true, false, false}, {true, true, false}},
    {"idle_then_active", Json::array({{0, false}, {2.5, true}}), {false, true, true}, {true, false, true}},
    {"active_for_the_middle_release", Json::array({{0, false}, {3, true}, {4, false}}), {false, true, false},
     {true, false, true}},
    {"active_throughout", true, {true, true, true}, {true, true, true}},
};

// GIVEN an accelerometer whose active state follows a time profile, and a
// phone that turns all the time WHEN each activation ends THEN the daemon asks
// the driver again: an active one keeps its descriptor with the delay value
// 1000, an idle one is closed; each open sets the delay to 100 unless the
// driver already reports 100, so that the accelerometer, which renews its
// reading every delay ms, gives the worker a new reading every 100 ms.
TEST_P(ActiveTest, EachReleaseAsksTheDriver) {
  const ActiveCase& c = GetParam();
  Json s = scenario(Json::array({turn(6, "y", 30)}),
                    Json::array({activation(0.5, 1.5), activation(2.5, 3.5), activation(4.5, 5.5)}));
  s["device"]["accelActive"] = c.profile;
  TempFolder folder;
  const PhoneRun run = run_phone(folder, s);
  SCOPED_TRACE(run.context());
  ASSERT_TRUE(ended_with(run.process, 0));

  EXPECT_EQ(run.accel_opens(), c.setAt);
  // The worker's readings 100 ms apart or more are new ones (those of the DAC
  // search's cycles, 20 ms apart, may be one renewal read again).
  std::map<int, const TraceLine*> last;  // per worker
  for (const TraceLine& t : run.trace) {
    if (t.thread == 1 || t.event != "accel-read") continue;
    const TraceLine*& previous = last[t.thread];
    if (previous != nullptr && t.time - previous->time >= 100000) {
      EXPECT_NE(previous->args, t.args) << "a reading again at " << t.text;
    }
    previous = &t;
  }
  EXPECT_EQ(last.size(), 3u);

  EXPECT_EQ(run.accel_releases(), c.kept);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ActiveTest, ::testing::ValuesIn(kActiveCases),
                         [](const ::testing::TestParamInfo<ActiveCase>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
